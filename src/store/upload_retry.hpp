// How the transaction of a collection upload opens, how a run of the upload ends, and when it
// runs again: after the database ended it to break a deadlock (or a serialization failure), as
// the server asks of its clients. Used by the collection drivers and, around them, the feature
// endpoints.
#pragma once

#include <cstdint>
#include <functional>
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

// Features counted by a collection driver, and how the upload ended.
struct [[nodiscard]] UpsertCount {
  int64_t count = 0;
  util::Status status;
};

// Borrows a connection from `db` and opens a transaction on it, then takes `lock` on the table
// `layer` (which exists; its name has passed the layer pattern). Fails with the error of BEGIN
// or of LOCK TABLE, unchanged; the transaction is rolled back then.
util::Result<pg::Tx> BeginUpload(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                 TableLock lock);

// Attempts of one upload at most. A second one, under TableLock::kWriters, cannot deadlock;
// the third is a margin.
inline constexpr int kUploadAttempts = 3;

// One run of a collection driver under `lock`, from the start of its input (a streamed upload
// opens its reader anew).
using UploadAttempt = std::function<UpsertCount(TableLock lock)>;

// Runs `attempt` under TableLock::kNone and, while it fails with pg::ErrorClass::kRetryable
// (its transaction rolled back), again under TableLock::kWriters: at most kUploadAttempts runs,
// and none once `ctx` has ended. `on_retry` (when set) is told of each such failure before the
// next run. Returns the last run's count and status unchanged.
UpsertCount RetryUpload(const util::Context& ctx, const UploadAttempt& attempt,
                        const std::function<void(const util::Error&)>& on_retry = {});

}  // namespace geodock::store
