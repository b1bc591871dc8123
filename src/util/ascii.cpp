/*
 * Parses decimal text under an exact upper limit and writes lower-case hexadecimal. The signed
 * parser strips the sign and leaves digits and range to the unsigned one.
 */
#include "util/ascii.hpp"

#include <limits>

namespace geodock::util {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::optional<uint64_t> ParseDecimalDigits(std::string_view digits, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + d can neither wrap nor pass limit. With limit 25 and
    // n = 2, digit 5 passes, since (25 - 5) / 10 is 2, while digit 6 fails, since (25 - 6) / 10 is
    // 1.
    if (d > limit || n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<int64_t> ParseInt64(std::string_view text, PlusSign plus) {
  bool negative = text.starts_with('-');
  if (negative || (plus == PlusSign::kAccepted && text.starts_with('+'))) text.remove_prefix(1);
  // The magnitude of the smallest value, 2^63, is one more than the largest.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  auto n = ParseDecimalDigits(text, limit);
  if (!n) return std::nullopt;
  // Negated while unsigned, so a magnitude of 2^63 stays 2^63 and converts to the smallest
  // int64_t.
  return negative ? static_cast<int64_t>(0 - *n) : static_cast<int64_t>(*n);
}

void AppendHex(std::string& out, uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

std::string HexEncode(std::string_view bytes) {
  std::string hex(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kHexDigits[byte >> 4];
    hex[2 * i + 1] = kHexDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace geodock::util
