/*
 * Begin opens a transaction on a pooled connection, and done_ tells the destructor whether closing
 * it is still its job.
 */
#include "pg/tx.hpp"

namespace geodock::pg {

util::Result<Tx> Tx::Begin(const util::Context& ctx, Pool& pool) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return std::move(conn).error();
  if (auto st = (*conn)->Exec(ctx, "BEGIN"); !st) return std::move(st).error();
  return Tx(ctx, std::move(*conn));
}

Tx::Tx(Tx&& other) noexcept : ctx_(other.ctx_), conn_(std::move(other.conn_)), done_(other.done_) {
  // The connection has moved on, so this destructor must send nothing.
  other.done_ = true;
}

Tx::~Tx() {
  if (!done_ && ctx_) {
    [[maybe_unused]] auto ignored = Rollback(*ctx_);
  }
}

util::Status Tx::Commit(const util::Context& ctx) {
  if (conn_->TransactionFailed()) {
    auto st = Rollback(ctx);
    if (!st) return st;
    return util::Error("transaction had a failed statement and was rolled back");
  }
  // Set before sending: even a failed COMMIT gets no second closing statement from the destructor.
  done_ = true;
  return conn_->EndTransaction(ctx, "COMMIT");
}

util::Status Tx::Rollback(const util::Context& ctx) {
  done_ = true;
  return conn_->EndTransaction(ctx, "ROLLBACK");
}

}  // namespace geodock::pg
