// A database transaction on one pooled connection. The upload session opens one per upload and
// each read of the store one of its own; the guard rolls back on every way out unless the
// transaction was committed.
#pragma once

#include "pg/pool.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::pg {

class Tx {
 public:
  // Borrows a connection and sends BEGIN (the server's default options). `ctx` must outlive
  // the transaction: the closing rollback runs under it.
  static util::Result<Tx> Begin(const util::Context& ctx, Pool& pool);
  // Rolls back unless committed or rolled back already; the outcome is ignored. When the
  // context has ended nothing is sent: the connection is closed and the server rolls back.
  ~Tx();
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;

  // Sends COMMIT (with the release of the statements prepared in the transaction; see
  // Conn::EndTransaction). A transaction in which a statement failed is rolled back and reported
  // as an error, never as committed.
  util::Status Commit(const util::Context& ctx);
  // Sends ROLLBACK, likewise releasing the transaction's prepared statements.
  util::Status Rollback(const util::Context& ctx);

  Conn& conn() const { return *conn_; }

 private:
  Tx(const util::Context& ctx, PooledConn conn) : ctx_(&ctx), conn_(std::move(conn)) {}

  const util::Context* ctx_;
  PooledConn conn_;
  bool done_ = false;
};

}  // namespace geodock::pg
