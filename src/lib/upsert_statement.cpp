/*
 * Builds the upsert statement of a layer and, for each row, the values bound to its parameters.
 * Both walk prop_cols in the same order, so a statement and its values must come from the same
 * prop_cols and col_types. A value is encoded by its column's type word, and one that does not fit
 * the type goes as text, which leaves the verdict to the cast in the statement.
 */
#include "lib/upsert_statement.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "lib/number_text.hpp"
#include "lib/util.hpp"

namespace geodock::lib {
namespace {

// The cast for a column: its word when it is one of the five, else text. Only these five words
// ever stand unquoted in the statement.
std::string_view CastWord(const ColTypes& col_types, std::string_view col) {
  auto it = col_types.find(col);
  if (it == col_types.end() || !IsTypeWord(it->second)) return kTypeText;
  return it->second;
}

}  // namespace

std::string buildUpsertSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                           const ColTypes& col_types) {
  std::string columns = QI("id") + ", " + QI("geom");
  std::string values = "$1, ST_SetSRID(ST_GeomFromGeoJSON($2), $3)";
  std::string updates = "geom = EXCLUDED.geom";
  for (size_t i = 0; i < prop_cols.size(); ++i) {
    std::string quoted = QI(prop_cols[i]);
    columns += ", " + quoted;
    // $1 to $3 are taken by id, geometry and SRID, so property i binds to $(i + 4): with prop_cols
    // {a, b}, a is $4 and b is $5.
    values += fmt::format(", ${}::{}", i + 4, CastWord(col_types, prop_cols[i]));
    updates += fmt::format(", {0} = EXCLUDED.{0}", quoted);
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})\nON CONFLICT (id) DO UPDATE SET {};",
                     QI(layer), columns, values, updates);
}

util::Result<std::vector<StatementValue>> buildUpsertArgs(std::string_view id,
                                                          std::string_view geom, int srid,
                                                          const std::vector<std::string>& prop_cols,
                                                          const json::Map& props,
                                                          const ColTypes& col_types) {
  std::vector<StatementValue> args;
  args.reserve(3 + prop_cols.size());
  args.emplace_back(std::string(id));
  args.emplace_back(std::string(geom));
  args.emplace_back(int64_t{srid});
  // A column the row has no property for still gets a value, the one for JSON null; skipping it
  // would shift the later values onto the wrong parameters.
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
  // Tested before the type, so a null in a jsonb column is not sent as JSON text.
  if (v == nullptr || v->is_null()) return StatementValue{};
  if (type == kTypeJsonb) return StatementValue{JsonText{json::ToJSON(*v)}};
  bool is_number = v->kind() == json::Value::Kind::kNumber;
  if (type == kTypeBigint && is_number) {
    // A number outside int64, such as 9223372036854775808, keeps its text as received.
    if (auto n = ParseInt64(v->as_number().text)) return StatementValue{*n};
    return StatementValue{v->as_number().text};
  }
  if (type == kTypeDouble && is_number) {
    if (auto d = ParseDouble(v->as_number().text)) return StatementValue{*d};
    return StatementValue{v->as_number().text};
  }
  if (type == kTypeBoolean && v->kind() == json::Value::Kind::kBool) {
    return StatementValue{v->as_bool()};
  }
  // Reached by text columns, by columns without a type, and by mismatches such as a string in a
  // bigint column.
  return StatementValue{json::DefaultText(*v)};
}

}  // namespace geodock::lib
