/*
 * Begins the upload's transaction and, for any lock but kNone, locks the table in it before the
 * caller can write a row.
 */
#include "store/upload_tx.hpp"

#include "sql/ddl.hpp"

namespace geodock::store {

util::Result<pg::Tx> BeginUpload(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                 TableLock lock) {
  auto tx = pg::Tx::Begin(ctx, db);
  if (!tx || lock == TableLock::kNone) return tx;
  if (auto st = tx->conn().Exec(ctx, sql::LockWritersSQL(layer)); !st) return std::move(st).error();
  return tx;
}

}  // namespace geodock::store
