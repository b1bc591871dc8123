// How the transaction of a collection upload opens: on its own, or keeping the table's other
// writers out. Used by the upload session; RetryUpload chooses the lock.
#pragma once

#include <string_view>

#include "pg/pool.hpp"
#include "pg/tx.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

enum class TableLock {
  // BEGIN alone: uploads into one table run side by side. Two of them that change the schema
  // after writing rows can deadlock (each holds the row lock the other's ALTER TABLE waits for).
  kNone,
  // BEGIN, then LOCK TABLE <layer> IN SHARE ROW EXCLUSIVE MODE. The mode conflicts with itself
  // and with every writer's, so the upload waits for the writers in flight and then has the
  // table to itself until it ends: none of its schema changes can deadlock.
  kWriters,
};

// Borrows a connection from `db` and opens a transaction on it, then takes `lock` on the table
// `layer` (which exists; its name has passed the layer pattern). Fails with the error of BEGIN
// or of LOCK TABLE, unchanged; the transaction is rolled back then.
util::Result<pg::Tx> BeginUpload(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                 TableLock lock);

}  // namespace geodock::store
