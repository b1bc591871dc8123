/*
 * Pure helpers without database access: they list column names in a stable order, test whether
 * properties would alter the known column types, and parse raw properties.
 */
#include "store/driver_steps.hpp"

#include "feature/row_identity.hpp"

namespace geodock::store {

std::vector<std::string> SortedKeys(const feature::ColTypes& col_types) {
  std::vector<std::string> keys;
  keys.reserve(col_types.size());
  for (const auto& entry : col_types) keys.push_back(entry.first);  // the map keeps byte order
  return keys;
}

bool TypesWouldChange(const feature::ColTypes& col_types, const json::Map& props) {
  for (const auto& [name, value] : props) {
    std::string_view incoming = feature::inferPgType(value);
    // A value with no inferred type can't call for a column, even under an unknown name.
    if (incoming.empty()) continue;
    auto it = col_types.find(name);
    if (it == col_types.end()) return true;
    // Differing types alone don't count: the merge must move the stored type.
    if (it->second != incoming && feature::mergeType(it->second, incoming) != it->second)
      return true;
  }
  return false;
}

util::Result<FeatureProps> ParseFeatureProps(std::string_view raw, std::string_view id_field) {
  auto map = feature::propsToMap(raw);
  if (!map) return std::move(map).error();
  FeatureProps out;
  // Must precede the next line, which moves from the map.
  out.named_id = feature::NamedPropertyRowID(id_field, *map);
  out.norm = feature::normalizePropsMap(std::move(*map));
  return out;
}

}  // namespace geodock::store
