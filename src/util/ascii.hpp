// The small ASCII text rules every layer shares: decimal digits, decimal integers and lower-case
// hexadecimal. Each caller keeps its own policy (defaults, signs, zero) on top of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace geodock::util {

// True for the ASCII digits "0" to "9" only; takes a char or a byte value (or -1 for the end).
constexpr bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }

// The value of `digits` when it is one or more ASCII decimal digits (leading zeros allowed)
// whose value is at most `limit`; nullopt when it is empty, holds any other byte or exceeds
// `limit`.
std::optional<uint64_t> ParseDecimalDigits(std::string_view digits, uint64_t limit);

// Whether a signed integer text may begin with "+" as well as "-".
enum class PlusSign { kRejected, kAccepted };

// A signed 64-bit integer written as an optional sign and one or more ASCII decimal digits,
// nothing else; nullopt when malformed or outside the signed 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view text, PlusSign plus);

// Appends the `digits` lowest hexadecimal digits of `value`, lower case, most significant first.
void AppendHex(std::string& out, uint64_t value, int digits);

// Every byte of `bytes` as two lower-case hexadecimal digits.
std::string HexEncode(std::string_view bytes);

}  // namespace geodock::util
