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
  return SchemaEvolution(std::string(layer)).Ensure(ctx, tx, col_types);
}

util::Status SchemaEvolution::Ensure(const util::Context& ctx, pg::Tx& tx,
                                     const feature::ColTypes& col_types) {
  // The columns whose wanted word changed since the last call: for the others the table already
  // holds what they were ensured for, and a column's type only ever widens.
  std::vector<std::pair<std::string, std::string>> pending;
  for (const auto& [col, desired] : col_types) {
    if (desired.empty() || !feature::ValidColName(col)) continue;
    auto done = ensured_.find(col);
    if (done == ensured_.end() || done->second != desired) pending.emplace_back(col, desired);
  }
  if (pending.empty()) return util::Ok();
  // A transaction that checks again and again (a streamed upload meeting new keys) reads every
  // column once, so that later checks need the catalogue only for new or widening columns.
  if (++checks_ == 2 && !known_whole_) {
    if (auto st = Read(ctx, tx, {}); !st) return st;
  }
  std::vector<std::string> unsure;
  for (const auto& [col, desired] : pending) {
    if (!Settled(col, desired)) unsure.push_back(col);
  }
  if (!unsure.empty()) {
    if (auto st = Read(ctx, tx, unsure); !st) return st;
  }

  for (const auto& [col, desired] : pending) {
    if (auto st = CheckTypeWord(desired); !st) return st;
    auto existing = known_.find(col);
    std::string ddl;
    if (existing == known_.end()) {
      ddl = sql::AddColumnSQL(layer_, col, desired);
    } else if (feature::shouldWiden(existing->second, desired)) {
      ddl = sql::AlterColumnTypeSQL(layer_, col, desired);
    }
    if (gathering_ && holds_table_ && existing == known_.end()) {
      gathered_.emplace_back(col, desired);
      known_[col] = desired;
    } else if (!ddl.empty()) {
      if (auto st = tx.conn().Exec(ctx, ddl); !st) return st;
      known_[col] = desired;
      if (!holds_table_) {
        // The change locked the table to this transaction. Other uploads may have changed it
        // before: what was read then is read again for the columns still to come.
        holds_table_ = true;
        if (auto st = Read(ctx, tx, {}); !st) return st;
        known_whole_ = true;
      }
    }
    ensured_[col] = desired;
  }
  return util::Ok();
}

util::Status SchemaEvolution::AddGathered(const util::Context& ctx, pg::Tx& tx) {
  gathering_ = false;
  if (gathered_.empty()) return util::Ok();
  auto st = tx.conn().Exec(ctx, sql::AddColumnsSQL(layer_, gathered_));
  gathered_.clear();
  return st;
}

util::Status SchemaEvolution::Read(const util::Context& ctx, pg::Tx& tx,
                                   const std::vector<std::string>& cols) {
  auto rows = cols.empty() ? tx.conn().Query(ctx, sql::kColumnsSQL, {layer_})
                           : tx.conn().Query(ctx, sql::kNamedColumnsSQL,
                                             {layer_, sql::TextArrayLiteral(cols)});
  if (!rows) return std::move(rows).error();
  if (cols.empty()) known_.clear();
  for (const std::string& col : cols) known_.erase(col);
  for (const pg::Row& row : *rows) {
    known_[row[0].value_or("")] = feature::normalizeUdtToPgType(row[1].value_or(""));
  }
  return util::Ok();
}

bool SchemaEvolution::Settled(const std::string& col, std::string_view desired) const {
  auto existing = known_.find(col);
  if (existing == known_.end()) return known_whole_;
  return !feature::shouldWiden(existing->second, desired);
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
  auto state =
      tx.conn().QueryOne(ctx, sql::kUniqueIndexStateSQL,
                         {std::string(layer), std::string(col), sql::uniqueIndexName(layer, col)});
  if (!state) return std::move(state).error();
  if (*state == sql::kIndexComplete) return util::Ok();
  const std::string index = *state == sql::kIndexNameFree ? sql::uniqueIndexName(layer, col)
                                                          : sql::HashedUniqueIndexName(layer, col);
  return tx.conn().Exec(ctx, sql::CreateUniqueIndexSQL(layer, col, index));
}

}  // namespace geodock::store
