#include "sql/upsert_statement.hpp"

#include <fmt/format.h>

#include <iterator>

#include "feature/names.hpp"
#include "feature/number_text.hpp"
#include "json/writer.hpp"
#include "sql/identifiers.hpp"

namespace geodock::sql {
namespace {

// The cast for a column: its word when it is one of the five, else text. Only these five words
// ever stand unquoted in the statement.
std::string_view CastWord(const feature::ColTypes& col_types, std::string_view col) {
  auto it = col_types.find(col);
  if (it == col_types.end() || !feature::IsTypeWord(it->second)) return feature::kTypeText;
  return it->second;
}

std::string ColumnList(const std::vector<std::string>& prop_cols) {
  std::string columns = QI("id") + ", " + QI("geom");
  for (const std::string& col : prop_cols) columns += ", " + QI(col);
  return columns;
}

// The update of a conflicting row: the geometry and every column of the statement, so that a
// column the new row lacks becomes NULL.
std::string ConflictUpdates(const std::vector<std::string>& prop_cols) {
  std::string updates = "geom = EXCLUDED.geom";
  for (const std::string& col : prop_cols) {
    fmt::format_to(std::back_inserter(updates), ", {0} = EXCLUDED.{0}", QI(col));
  }
  return updates;
}

// A row that would come out exactly as it is stays as it is: no new row version, index entries
// or WAL for a re-upload of the same data. Compared as bytes: the types' own equality would take
// 0 for -0, 1.0 for 1.00 in JSON, or follow a column's collation.
std::string UnchangedCheck(std::string_view layer, const std::vector<std::string>& prop_cols) {
  const std::string table = QI(layer);
  std::string stored = table + ".geom::bytea", incoming = "EXCLUDED.geom::bytea";
  for (const std::string& col : prop_cols) {
    std::string quoted = QI(col);
    fmt::format_to(std::back_inserter(stored), ", {}.{}::text COLLATE \"C\"", table, quoted);
    fmt::format_to(std::back_inserter(incoming), ", EXCLUDED.{}::text COLLATE \"C\"", quoted);
  }
  return fmt::format("\nWHERE ({}) IS DISTINCT FROM ({})", stored, incoming);
}

}  // namespace

std::string buildUpsertSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                           const feature::ColTypes& col_types) {
  std::string values = "$1, ST_SetSRID(ST_GeomFromGeoJSON($2), $3)";
  for (size_t i = 0; i < prop_cols.size(); ++i) {
    fmt::format_to(std::back_inserter(values), ", ${}::{}", 4 + i,
                   CastWord(col_types, prop_cols[i]));
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})\nON CONFLICT (id) DO UPDATE SET {};",
                     QI(layer), ColumnList(prop_cols), values, ConflictUpdates(prop_cols));
}

std::string buildUpsertArraysSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                                 const feature::ColTypes& col_types) {
  // One array per column, unnested in step: the text does not depend on the number of rows,
  // and a column no row of the statement holds is one NULL array, not a NULL per row.
  std::string picked = "r.id, ST_SetSRID(COALESCE(r.wkb, ST_GeomFromGeoJSON(r.gj)), $4)";
  std::string arrays =
      "unnest($1::text[]) AS id, unnest($2::geometry[]) AS wkb, "
      "unnest($3::text[]) AS gj";
  for (size_t i = 0; i < prop_cols.size(); ++i) {
    fmt::format_to(std::back_inserter(picked), ", r.p{}", i + 1);
    fmt::format_to(std::back_inserter(arrays), ", unnest(${}::{}[]) AS p{}", 5 + i,
                   CastWord(col_types, prop_cols[i]), i + 1);
  }
  return fmt::format(
      "INSERT INTO {} ({}) SELECT {} FROM (SELECT {}) AS r\nON CONFLICT (id) DO UPDATE SET {}{};",
      QI(layer), ColumnList(prop_cols), picked, arrays, ConflictUpdates(prop_cols),
      UnchangedCheck(layer, prop_cols));
}

std::string buildUpsertRowsSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                               const feature::ColTypes& col_types, size_t rows) {
  if (rows <= 1) return buildUpsertSQL(layer, prop_cols, col_types);
  // The database reads EWKB far faster than it parses GeoJSON.
  std::string values;
  const size_t per_row = 4 + prop_cols.size();
  for (size_t r = 0; r < rows; ++r) {
    const size_t base = r * per_row;
    if (r > 0) values += ", ";
    fmt::format_to(std::back_inserter(values),
                   "(${}, ST_SetSRID(COALESCE(${}::geometry, ST_GeomFromGeoJSON(${})), ${})",
                   base + 1, base + 2, base + 3, base + 4);
    for (size_t i = 0; i < prop_cols.size(); ++i) {
      fmt::format_to(std::back_inserter(values), ", ${}::{}", base + 5 + i,
                     CastWord(col_types, prop_cols[i]));
    }
    values += ')';
  }
  return fmt::format("INSERT INTO {} ({}) VALUES {}\nON CONFLICT (id) DO UPDATE SET {}{};",
                     QI(layer), ColumnList(prop_cols), values, ConflictUpdates(prop_cols),
                     UnchangedCheck(layer, prop_cols));
}

util::Result<std::vector<StatementValue>> buildUpsertArgs(std::string_view id,
                                                          std::string_view geom, int64_t srid,
                                                          const std::vector<std::string>& prop_cols,
                                                          const json::Map& props,
                                                          const feature::ColTypes& col_types) {
  std::vector<StatementValue> args;
  args.reserve(3 + prop_cols.size());
  args.emplace_back(std::string(id));
  args.emplace_back(std::string(geom));
  args.emplace_back(srid);
  for (const std::string& col : prop_cols) {
    auto prop = props.find(col);
    auto type = col_types.find(col);
    auto value = encodeValueForType(prop == props.end() ? nullptr : &prop->second,
                                    type == col_types.end() ? std::string_view() : type->second);
    if (!value.ok()) return value.error();
    args.push_back(std::move(value).value());
  }
  return args;
}

util::Result<StatementValue> encodeValueForType(const json::Value* v, std::string_view type) {
  if (v == nullptr || v->is_null()) return StatementValue{};
  if (type == feature::kTypeJsonb) return StatementValue{JsonText{json::ToJSON(*v)}};
  bool is_number = v->kind() == json::Value::Kind::kNumber;
  if (type == feature::kTypeBigint && is_number) {
    if (auto n = feature::ParseInt64(v->as_number().text)) return StatementValue{*n};
    return StatementValue{v->as_number().text};
  }
  if (type == feature::kTypeDouble && is_number) {
    if (auto d = feature::ParseDouble(v->as_number().text)) return StatementValue{*d};
    return StatementValue{v->as_number().text};
  }
  if (type == feature::kTypeBoolean && v->kind() == json::Value::Kind::kBool) {
    return StatementValue{v->as_bool()};
  }
  return StatementValue{json::DefaultText(*v)};
}

}  // namespace geodock::sql
