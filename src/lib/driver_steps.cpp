/*
 * Helpers around column types and SRIDs: they list column names in map order, test whether
 * incoming properties would alter the known types without changing them, and narrow an SRID to
 * int.
 */
#include "lib/driver_steps.hpp"

#include <limits>

namespace geodock::lib {

std::vector<std::string> SortedKeys(const ColTypes& col_types) {
  std::vector<std::string> keys;
  keys.reserve(col_types.size());
  for (const auto& entry : col_types) keys.push_back(entry.first);  // the map keeps byte order
  return keys;
}

bool TypesWouldChange(const ColTypes& col_types, const json::Map& props) {
  for (const auto& [name, value] : props) {
    std::string_view incoming = inferPgType(value);
    if (incoming.empty()) continue;
    auto it = col_types.find(name);
    if (it == col_types.end()) return true;
    // A differing type counts only when merging it would alter the stored one; a column type that
    // already absorbs it stays.
    if (it->second != incoming && mergeType(it->second, incoming) != it->second) return true;
  }
  return false;
}

util::Result<int> StatementSRID(int64_t srid) {
  // The check runs on the 64-bit value, before the cast could lose its high bits.
  if (srid < std::numeric_limits<int>::min() || srid > std::numeric_limits<int>::max()) {
    return util::Error("srid out of range");
  }
  return static_cast<int>(srid);
}

}  // namespace geodock::lib
