// Small steps the upsert drivers share. Internal to the drivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "lib/typing.hpp"
#include "util/result.hpp"

namespace geodock::lib {

// The keys of `col_types` in ascending byte order.
std::vector<std::string> SortedKeys(const ColTypes& col_types);

// True when mergePropTypes(col_types, props) would add or change an entry.
bool TypesWouldChange(const ColTypes& col_types, const json::Map& props);

// The SRID as the statement's integer. A value outside its range would be stamped wrong, so it
// is refused.
util::Result<int> StatementSRID(int64_t srid);

}  // namespace geodock::lib
