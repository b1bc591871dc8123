// How the transaction of a collection upload opens: on its own, or keeping the table's other
// writers out. Used by the upload session; RetryUpload chooses the lock.
#pragma once

#include <string_view>

#include "pg/pool.hpp"
#include "pg/tx.hpp"
#include "store/upsert_options.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// Borrows a connection from `db` and opens a transaction on it, then takes `lock` on the table
// `layer` (which exists; its name has passed the layer pattern). Fails with the error of BEGIN
// or of LOCK TABLE, unchanged; the transaction is rolled back then.
util::Result<pg::Tx> BeginUpload(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                 TableLock lock);

}  // namespace geodock::store
