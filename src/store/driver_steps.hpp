// Small steps the upsert drivers share. Internal to the drivers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/typing.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace geodock::store {

// The keys of `col_types` in ascending byte order.
std::vector<std::string> SortedKeys(const feature::ColTypes& col_types);

// True when MergePropTypes(col_types, props) would add or change an entry.
bool TypesWouldChange(const feature::ColTypes& col_types, const json::Map& props);

// One feature's properties as the drivers use them: the normalised map, and what row identity
// needs from the raw one (NamedPropertyRowID), taken before the raw map is given up.
struct FeatureProps {
  json::Map norm;
  std::optional<std::string> named_id;
};

// propsToMap of `raw`, then the above. Fails with propsToMap's error.
util::Result<FeatureProps> ParseFeatureProps(std::string_view raw, std::string_view id_field);

}  // namespace geodock::store
