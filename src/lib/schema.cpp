#include "lib/schema.hpp"

#include "lib/util.hpp"

namespace geodock::lib {
namespace {

constexpr const char* kColumnTypeSQL =
    "\nSELECT udt_name\nFROM information_schema.columns\nWHERE table_schema = 'public'\n"
    "  AND table_name = $1\n  AND column_name = $2\nLIMIT 1\n";

constexpr const char* kIndexExistsSQL = "SELECT to_regclass($1) IS NOT NULL";

// Type words are written unquoted; anything but the five would be SQL from elsewhere.
util::Status CheckTypeWord(std::string_view word) {
  if (!IsTypeWord(word)) return util::Error("invalid column type");
  return util::Ok();
}

}  // namespace

util::Status EnsureColumnsAndTypes(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                   const ColTypes& col_types) {
  for (const auto& [col, desired] : col_types) {
    if (desired.empty() || !ValidColName(col)) continue;
    if (auto st = CheckTypeWord(desired); !st) return st;
    auto existing = getColumnType(ctx, tx, layer, col);
    if (!existing) return std::move(existing).error();
    if (!existing->exists) {
      std::string sql =
          "ALTER TABLE " + QI(layer) + " ADD COLUMN IF NOT EXISTS " + QI(col) + " " + desired;
      if (auto st = tx.conn().Exec(ctx, sql); !st) return st;
    } else if (shouldWiden(existing->word, desired)) {
      if (auto st = alterColumnType(ctx, tx, layer, col, desired); !st) return st;
    }
  }
  return util::Ok();
}

util::Result<ColumnType> getColumnType(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                       std::string_view col) {
  auto udt = tx.conn().QueryOne(ctx, kColumnTypeSQL, {std::string(layer), std::string(col)});
  if (!udt) return std::move(udt).error();
  if (!udt->has_value()) return ColumnType{};
  return ColumnType{normalizeUdtToPgType(**udt), true};
}

util::Status alterColumnType(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                             std::string_view col, std::string_view desired) {
  if (auto st = CheckTypeWord(desired); !st) return st;
  const std::string column = QI(col);
  std::string sql = "ALTER TABLE " + QI(layer) + " ALTER COLUMN " + column + " TYPE " +
                    std::string(desired) + " USING " + column + "::" + std::string(desired);
  return tx.conn().Exec(ctx, sql);
}

util::Status EnsureUniqueIndex(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                               std::string_view col) {
  if (!ValidLayerName(layer) || !ValidColName(col)) {
    return util::Error("invalid layer or column name");
  }
  const std::string index = QI(uniqueIndexName(layer, col));
  // CREATE INDEX takes a SHARE lock on the table even when the index exists. Held to the end
  // of the upload, it deadlocks with a concurrent upload that adds a column (each holds the
  // lock the other's ALTER TABLE waits for), so an existing index is looked up instead.
  auto exists = tx.conn().QueryOne(ctx, kIndexExistsSQL, {"public." + index});
  if (!exists) return std::move(exists).error();
  if (*exists == "t") return util::Ok();
  std::string sql =
      "CREATE UNIQUE INDEX IF NOT EXISTS " + index + " ON " + QI(layer) + " (" + QI(col) + ")";
  return tx.conn().Exec(ctx, sql);
}

}  // namespace geodock::lib
