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

}  // namespace

std::string buildUpsertSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                           const feature::ColTypes& col_types) {
  return buildUpsertRowsSQL(layer, prop_cols, col_types, 1);
}

std::string buildUpsertRowsSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                               const feature::ColTypes& col_types, size_t rows) {
  std::string columns = QI("id") + ", " + QI("geom");
  std::string updates = "geom = EXCLUDED.geom";
  for (const std::string& col : prop_cols) {
    std::string quoted = QI(col);
    columns += ", " + quoted;
    updates += fmt::format(", {0} = EXCLUDED.{0}", quoted);
  }
  // The database reads EWKB far faster than it parses GeoJSON; a single row keeps the plain
  // statement, which is also the one rows are replayed with after a failure.
  const bool batched = rows > 1;
  const size_t fixed = batched ? 4 : 3;
  std::string values;
  const size_t per_row = fixed + prop_cols.size();
  for (size_t r = 0; r < rows; ++r) {
    const size_t base = r * per_row;
    if (r > 0) values += ", ";
    if (batched) {
      fmt::format_to(std::back_inserter(values),
                     "(${}, ST_SetSRID(COALESCE(${}::geometry, ST_GeomFromGeoJSON(${})), ${})",
                     base + 1, base + 2, base + 3, base + 4);
    } else {
      fmt::format_to(std::back_inserter(values), "(${}, ST_SetSRID(ST_GeomFromGeoJSON(${}), ${})",
                     base + 1, base + 2, base + 3);
    }
    for (size_t i = 0; i < prop_cols.size(); ++i) {
      fmt::format_to(std::back_inserter(values), ", ${}::{}", base + fixed + 1 + i,
                     CastWord(col_types, prop_cols[i]));
    }
    values += ')';
  }
  std::string unchanged;
  if (batched) {
    // A row that would come out exactly as it is stays as it is: no new row version, index
    // entries or WAL for a re-upload of the same data. Compared as bytes: the types' own
    // equality would take 0 for -0, 1.0 for 1.00 in JSON, or follow a column's collation.
    const std::string table = QI(layer);
    std::string stored = table + ".geom::bytea", incoming = "EXCLUDED.geom::bytea";
    for (const std::string& col : prop_cols) {
      std::string quoted = QI(col);
      fmt::format_to(std::back_inserter(stored), ", {}.{}::text COLLATE \"C\"", table, quoted);
      fmt::format_to(std::back_inserter(incoming), ", EXCLUDED.{}::text COLLATE \"C\"", quoted);
    }
    unchanged = fmt::format("\nWHERE ({}) IS DISTINCT FROM ({})", stored, incoming);
  }
  return fmt::format("INSERT INTO {} ({}) VALUES {}\nON CONFLICT (id) DO UPDATE SET {}{};",
                     QI(layer), columns, values, updates, unchanged);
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
