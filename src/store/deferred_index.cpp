/*
 * Drops a layer's spatial indexes while the table is empty and creates them again once its rows
 * are in. SetAside returns an object holding the saved statements, and Rebuild must run them in
 * the same transaction, or the drops would be committed without them.
 */
#include "store/deferred_index.hpp"

#include "sql/ddl.hpp"

namespace geodock::store {

util::Result<bool> DeferredSpatialIndex::LooksEmpty(const util::Context& ctx, pg::Pool& db,
                                                    std::string_view layer) {
  auto holds = db.QueryOne(ctx, sql::LayerHoldsRowsSQL(layer), {});
  if (!holds) return std::move(holds).error();
  // A null answer counts as "t", so in doubt the layer is taken to hold rows.
  return holds->value_or("t") == "f";
}

util::Result<DeferredSpatialIndex> DeferredSpatialIndex::SetAside(const util::Context& ctx,
                                                                  pg::Tx& tx,
                                                                  std::string_view layer) {
  pg::Conn& conn = tx.conn();
  if (auto st = conn.Exec(ctx, sql::LockAloneSQL(layer)); !st) return std::move(st).error();
  DeferredSpatialIndex deferred;
  auto holds = conn.QueryOne(ctx, sql::LayerHoldsRowsSQL(layer), {});
  if (!holds) return std::move(holds).error();
  if (holds->value_or("t") != "f") return deferred;
  deferred.held_no_rows_ = true;
  auto indexes = conn.Query(ctx, sql::kSpatialIndexesSQL, {sql::LayerRegclass(layer)});
  if (!indexes) return std::move(indexes).error();
  for (const pg::Row& index : *indexes) {
    // An index whose create statement is null could not be made again, so it is not dropped.
    if (index.size() != 3 || !index[0] || !index[1] || !index[2]) continue;
    if (auto st = conn.Exec(ctx, sql::DropIndexSQL(*index[0], *index[1])); !st) {
      return std::move(st).error();
    }
    deferred.create_.push_back(*index[2]);
  }
  return deferred;
}

util::Status DeferredSpatialIndex::Rebuild(const util::Context& ctx, pg::Tx& tx) {
  for (const std::string& create : create_) {
    if (auto st = tx.conn().Exec(ctx, create); !st) return st;
  }
  create_.clear();
  return util::Ok();
}

}  // namespace geodock::store
