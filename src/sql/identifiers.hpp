// SQL identifiers: how a name that has passed its pattern is quoted before it reaches a
// statement. Used by every statement builder; the names of the indexes are ddl.hpp's.
#pragma once

#include <string>
#include <string_view>

namespace geodock::sql {

// The text as a quoted SQL identifier: wrapped in double quotes, inner double quotes doubled.
std::string QI(std::string_view name);

}  // namespace geodock::sql
