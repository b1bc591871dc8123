/*
 * Picks the text that identifies a row, trying sources in a fixed order: the raw property named by
 * the request, the property stored under the id column, the feature's own id, and last a hash of
 * the content. A null or missing value passes on to the next source, while an empty string counts
 * as present.
 */
#include "feature/row_identity.hpp"

#include "feature/names.hpp"
#include "feature/sha1.hpp"
#include "json/writer.hpp"
#include "util/text.hpp"

namespace geodock::feature {
namespace {

// The default text form of map[key] when present and not null.
std::optional<std::string> TextOf(const json::Map& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.is_null()) return std::nullopt;
  return json::DefaultText(it->second);
}

// Geometry bytes go in first, then the properties, so features equal in both share an id. Changing
// the order or the JSON form would give the same content a different id.
std::string ContentHash(std::string_view geom, const json::Map& props_norm) {
  // The map as the writer writes an object value: compact, keys in byte order.
  std::string props = "{";
  bool first = true;
  for (const auto& [key, value] : props_norm) {
    if (!first) props.push_back(',');
    first = false;
    json::AppendString(props, key);
    props.push_back(':');
    json::AppendJSON(props, value);
  }
  props.push_back('}');
  Sha1 h;
  h.Update(geom);
  h.Update(props);
  return h.HexDigest();
}

}  // namespace

std::string normalizeRequestedIDCol(std::string_view id_field) {
  if (util::TrimSpace(id_field).empty()) return {};
  return PropertyColName(id_field);
}

std::optional<std::string> NamedPropertyRowID(std::string_view id_field,
                                              const json::Map& props_raw) {
  if (util::TrimSpace(id_field).empty()) return std::nullopt;
  // The key is looked up untrimmed, as received: "Ref No" is sought under exactly that name here,
  // whereas normalizeRequestedIDCol turns it into "Ref_No".
  return TextOf(props_raw, id_field);
}

std::string resolveRowID(std::optional<std::string> named, std::string_view id_col,
                         const std::optional<json::Value>& feature_id, std::string_view geom,
                         const json::Map& props_norm) {
  if (named) return std::move(*named);
  if (!id_col.empty()) {
    if (auto text = TextOf(props_norm, id_col)) return *text;
  }
  if (feature_id && !feature_id->is_null()) return json::DefaultText(*feature_id);
  return ContentHash(geom, props_norm);
}

std::string resolveRowID(std::string_view id_field, std::string_view id_col,
                         const std::optional<json::Value>& feature_id, std::string_view geom,
                         const json::Map& props_raw, const json::Map& props_norm) {
  return resolveRowID(NamedPropertyRowID(id_field, props_raw), id_col, feature_id, geom,
                      props_norm);
}

}  // namespace geodock::feature
