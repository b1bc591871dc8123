// Reading JSON number texts as machine numbers, for type inference and statement values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace geodock::feature {

// The number when the whole text is a base-10 integer within the signed 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view text);

// The nearest double when the whole text is a decimal number whose magnitude does not overflow
// the double range. A magnitude too small for the range (underflow) gives zero of the same sign.
std::optional<double> ParseDouble(std::string_view text);

}  // namespace geodock::feature
