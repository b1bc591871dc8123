#include "store/schema.hpp"

#include "feature/names.hpp"
#include "sql/ddl.hpp"

namespace geodock::store {
namespace {

// Type words are written unquoted; anything but the five would be SQL from elsewhere.
util::Status CheckTypeWord(std::string_view word) {
  if (!feature::IsTypeWord(word)) return util::Error("invalid column type");
  return util::Ok();
}

}  // namespace

util::Status EnsureColumnsAndTypes(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                   const feature::ColTypes& col_types) {
  for (const auto& [col, desired] : col_types) {
    if (desired.empty() || !feature::ValidColName(col)) continue;
    if (auto st = CheckTypeWord(desired); !st) return st;
    auto existing = getColumnType(ctx, tx, layer, col);
    if (!existing) return std::move(existing).error();
    if (!existing->exists) {
      if (auto st = tx.conn().Exec(ctx, sql::AddColumnSQL(layer, col, desired)); !st) return st;
    } else if (feature::shouldWiden(existing->word, desired)) {
      if (auto st = alterColumnType(ctx, tx, layer, col, desired); !st) return st;
    }
  }
  return util::Ok();
}

util::Result<ColumnType> getColumnType(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                       std::string_view col) {
  auto udt = tx.conn().QueryOne(ctx, sql::kColumnTypeSQL, {std::string(layer), std::string(col)});
  if (!udt) return std::move(udt).error();
  if (!udt->has_value()) return ColumnType{};
  return ColumnType{feature::normalizeUdtToPgType(**udt), true};
}

util::Status alterColumnType(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                             std::string_view col, std::string_view desired) {
  if (auto st = CheckTypeWord(desired); !st) return st;
  return tx.conn().Exec(ctx, sql::AlterColumnTypeSQL(layer, col, desired));
}

util::Status EnsureUniqueIndex(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                               std::string_view col) {
  if (!feature::ValidLayerName(layer) || !feature::ValidColName(col)) {
    return util::Error("invalid layer or column name");
  }
  // CREATE INDEX takes a SHARE lock on the table even when the index exists. Held to the end
  // of the upload, it deadlocks with a concurrent upload that adds a column (each holds the
  // lock the other's ALTER TABLE waits for), so an existing index is looked up instead.
  // The index is looked for by what it is, not by name: another layer's may hold the usual name.
  auto state = tx.conn().QueryOne(
      ctx, sql::kUniqueIndexStateSQL,
      {sql::LayerRegclass(layer), std::string(col), sql::UniqueIndexRegclass(layer, col)});
  if (!state) return std::move(state).error();
  if (*state == sql::kIndexComplete) return util::Ok();
  const std::string index = *state == sql::kIndexNameFree ? sql::uniqueIndexName(layer, col)
                                                          : sql::HashedUniqueIndexName(layer, col);
  return tx.conn().Exec(ctx, sql::CreateUniqueIndexSQL(layer, col, index));
}

}  // namespace geodock::store
