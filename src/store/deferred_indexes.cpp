/*
 * Empties a layer's table of its costly indexes before a load and puts them back afterwards.
 * SetAside locks the table, checks that it holds no rows, then drops the indexes and, on request,
 * the primary key, saving a statement to recreate each. RestoreKey can bring the key back early;
 * Rebuild restores whatever is still set aside.
 */
#include "store/deferred_indexes.hpp"

#include "sql/ddl.hpp"

namespace geodock::store {

util::Result<bool> DeferredIndexes::LooksEmpty(const util::Context& ctx, pg::Pool& db,
                                               std::string_view layer) {
  auto holds = db.QueryOne(ctx, sql::LayerHoldsRowsSQL(layer), {});
  if (!holds) return std::move(holds).error();
  return holds->value_or("t") == "f";
}

util::Result<DeferredIndexes> DeferredIndexes::SetAside(const util::Context& ctx, pg::Tx& tx,
                                                        std::string_view layer, bool key) {
  pg::Conn& conn = tx.conn();
  if (auto st = conn.Exec(ctx, sql::LockAloneSQL(layer)); !st) return std::move(st).error();
  DeferredIndexes deferred;
  auto holds = conn.QueryOne(ctx, sql::LayerHoldsRowsSQL(layer), {});
  if (!holds) return std::move(holds).error();
  // Nothing is saved on this path, so RestoreKey and Rebuild on the returned object do nothing.
  if (holds->value_or("t") != "f") return deferred;
  deferred.held_no_rows_ = true;
  auto indexes = conn.Query(ctx, sql::kSpatialIndexesSQL, {sql::LayerRegclass(layer)});
  if (!indexes) return std::move(indexes).error();
  for (const pg::Row& index : *indexes) {
    if (index.size() != 3 || !index[0] || !index[1] || !index[2]) continue;
    if (auto st = conn.Exec(ctx, sql::DropIndexSQL(*index[0], *index[1])); !st) {
      return std::move(st).error();
    }
    deferred.create_.push_back(*index[2]);
  }
  if (!key) return deferred;
  auto keys = conn.Query(ctx, sql::kPrimaryKeySQL, {sql::LayerRegclass(layer)});
  if (!keys) return std::move(keys).error();
  // Any other result leaves the key in place, and key_set_aside() stays false.
  if (keys->size() == 1 && keys->front().size() == 2 && keys->front()[0] && keys->front()[1]) {
    const std::string& name = *keys->front()[0];
    if (auto st = conn.Exec(ctx, sql::DropConstraintSQL(layer, name)); !st) {
      return std::move(st).error();
    }
    deferred.restore_key_ = sql::AddConstraintSQL(layer, name, *keys->front()[1]);
  }
  return deferred;
}

util::Status DeferredIndexes::RestoreKey(const util::Context& ctx, pg::Tx& tx) {
  if (restore_key_.empty()) return util::Ok();
  if (auto st = tx.conn().Exec(ctx, restore_key_); !st) return st;
  // Rebuild calls this again, and PostgreSQL refuses a second primary key on a table, so the
  // statement must not run twice.
  restore_key_.clear();
  return util::Ok();
}

util::Status DeferredIndexes::Rebuild(const util::Context& ctx, pg::Tx& tx) {
  // The key goes first, so duplicate ids fail here before time is spent building the other
  // indexes.
  if (auto st = RestoreKey(ctx, tx); !st) return st;
  for (const std::string& create : create_) {
    if (auto st = tx.conn().Exec(ctx, create); !st) return st;
  }
  create_.clear();
  return util::Ok();
}

}  // namespace geodock::store
