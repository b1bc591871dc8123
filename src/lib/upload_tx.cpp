/*
 * Opens an upload's transaction and, unless the caller asks for kNone, locks the layer's table
 * until it ends: other writers wait, plain reads go on.
 */
#include "lib/upload_tx.hpp"

#include <string>

#include "lib/util.hpp"

namespace geodock::lib {

util::Result<pg::Tx> BeginUpload(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                 TableLock lock) {
  auto tx = pg::Tx::Begin(ctx, db);
  if (!tx || lock == TableLock::kNone) return tx;
  const std::string sql = "LOCK TABLE " + QI(layer) + " IN SHARE ROW EXCLUSIVE MODE";
  if (auto st = tx->conn().Exec(ctx, sql); !st) return std::move(st).error();
  return tx;
}

}  // namespace geodock::lib
