/*
 * Decides column types from property values: propsToMap parses the raw JSON, normalizePropsMap
 * turns keys into column names, and MergePropTypes folds the word inferPgType gives each value
 * into the upload's ColTypes. The words form an order in which merging only climbs: bigint to
 * double precision to text, with boolean and jsonb going straight to text. The outcome therefore
 * does not depend on the order of the features.
 */
#include "feature/typing.hpp"

#include <algorithm>

#include "feature/names.hpp"
#include "feature/number_text.hpp"
#include "json/reader.hpp"

namespace geodock::feature {

bool IsTypeWord(std::string_view word) {
  return word == kTypeText || word == kTypeBigint || word == kTypeDouble || word == kTypeBoolean ||
         word == kTypeJsonb;
}

util::Result<json::Map> propsToMap(std::string_view raw) {
  if (raw.empty() || raw == "null") return json::Map{};
  json::Reader reader(raw);
  auto value = reader.Decode();
  if (!value.ok()) return value.error();
  if (value->kind() != json::Value::Kind::kMap) {
    // Indexed by the numeric value of Kind, so the order must follow that enumeration.
    static constexpr std::string_view kNames[] = {"null",   "boolean", "number",
                                                  "string", "array",   "object"};
    return util::Error("properties must be an object, got " +
                       std::string(kNames[static_cast<int>(value->kind())]));
  }
  return std::move(value->as_map());
}

json::Map normalizePropsMap(const json::Map& props) {
  json::Map out;
  for (const auto& [key, value] : props) {
    std::string name = PropertyColName(key);
    if (name.empty()) continue;
    // Entries come in key order, so on a name clash the later key overwrites the earlier one, even
    // with a null.
    out.insert_or_assign(std::move(name), value);
  }
  return out;
}

json::Map normalizePropsMap(json::Map&& props) {
  // Keys that are their own column names leave the map as it is.
  if (std::all_of(props.begin(), props.end(),
                  [](const auto& entry) { return IsPropertyColNameAsIs(entry.first); })) {
    return std::move(props);
  }
  json::Map out;
  for (auto& [key, value] : props) {
    std::string name = PropertyColName(key);
    if (name.empty()) continue;
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

std::string_view InferNumberType(std::string_view text) {
  // The integer test comes first because integers parse as doubles too: 42 is bigint,
  // 9223372036854775808 is one past the signed 64-bit range and becomes double precision, and
  // 1e999 overflows to text.
  if (ParseInt64(text)) return kTypeBigint;
  if (ParseDouble(text)) return kTypeDouble;
  return kTypeText;
}

std::string_view inferPgType(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kNull:
      return {};
    case json::Value::Kind::kBool:
      return kTypeBoolean;
    case json::Value::Kind::kNumber:
      return InferNumberType(v.as_number().text);
    case json::Value::Kind::kString:
      return kTypeText;
    case json::Value::Kind::kList:
    case json::Value::Kind::kMap:
      return kTypeJsonb;
  }
  return kTypeText;
}

std::string mergeType(std::string_view existing, std::string_view incoming) {
  if (existing.empty()) return std::string(incoming);
  if (incoming.empty() || incoming == existing) return std::string(existing);
  if (existing == kTypeText || incoming == kTypeText) return std::string(kTypeText);
  // Of two different non-empty words, only this pair avoids text; boolean with bigint, or jsonb
  // with boolean, falls through to the last line.
  if ((existing == kTypeBigint && incoming == kTypeDouble) ||
      (existing == kTypeDouble && incoming == kTypeBigint)) {
    return std::string(kTypeDouble);
  }
  return std::string(kTypeText);
}

bool MergePropTypes(ColTypes& col_types, const json::Map& props) {
  bool changed = false;
  for (const auto& [name, value] : props) {
    std::string_view incoming = inferPgType(value);
    // A null says nothing about the type, so it adds no entry; a column that has only nulls stays
    // absent from col_types.
    if (incoming.empty()) continue;
    auto it = col_types.find(name);
    if (it == col_types.end()) {
      col_types.emplace(name, incoming);
      changed = true;
      continue;
    }
    // Merging leaves the word alone in the common case; compare before allocating.
    if (it->second == incoming) continue;
    std::string merged = mergeType(it->second, incoming);
    // Differing words need not mean a change: double precision with an incoming bigint stays
    // double precision.
    if (merged != it->second) {
      it->second = std::move(merged);
      changed = true;
    }
  }
  return changed;
}

bool PropTypesWouldChange(const ColTypes& col_types, const json::Map& props) {
  for (const auto& [name, value] : props) {
    std::string_view incoming = inferPgType(value);
    if (incoming.empty()) continue;
    auto it = col_types.find(name);
    if (it == col_types.end()) return true;
    if (it->second != incoming && mergeType(it->second, incoming) != it->second) return true;
  }
  return false;
}

bool shouldWiden(std::string_view existing, std::string_view desired) {
  if (existing == desired) return false;
  if (desired == kTypeText) return true;
  // Other pairs stay as they are: double precision with bigint wanted gives false.
  return existing == kTypeBigint && desired == kTypeDouble;
}

std::string normalizeUdtToPgType(std::string_view udt_name) {
  if (udt_name == "bool") return std::string(kTypeBoolean);
  if (udt_name == "int8") return std::string(kTypeBigint);
  if (udt_name == "float8") return std::string(kTypeDouble);
  return std::string(udt_name);  // "text" and "jsonb" are their own words
}

}  // namespace geodock::feature
