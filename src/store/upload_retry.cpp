/*
 * Opens upload transactions, optionally locking out other writers first, and repeats a whole
 * attempt when the database reports a retryable failure.
 */
#include "store/upload_retry.hpp"

#include "pg/error.hpp"
#include "sql/ddl.hpp"

namespace geodock::store {

util::Result<pg::Tx> BeginUpload(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                 TableLock lock) {
  auto tx = pg::Tx::Begin(ctx, db);
  if (!tx || lock == TableLock::kNone) return tx;
  // The lock is the transaction's first statement after it begins, so the upload holds nothing
  // else while waiting for it.
  if (auto st = tx->conn().Exec(ctx, sql::LockWritersSQL(layer)); !st) return std::move(st).error();
  return tx;
}

UpsertCount RetryUpload(const util::Context& ctx, const UploadAttempt& attempt,
                        const std::function<void(const util::Error&)>& on_retry) {
  UpsertCount result = attempt(TableLock::kNone);
  // Counts from 1 because one attempt has already run: with kUploadAttempts at 3, two more may
  // follow.
  for (int run = 1; run < kUploadAttempts; ++run) {
    if (result.status.ok() || pg::Classify(result.status.error()) != pg::ErrorClass::kRetryable) {
      break;
    }
    if (ctx.Err()) break;
    if (on_retry) on_retry(result.status.error());
    result = attempt(TableLock::kWriters);
  }
  return result;
}

}  // namespace geodock::store
