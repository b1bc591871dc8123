#include "feature/number_text.hpp"

#include <charconv>
#include <system_error>

#include "util/ascii.hpp"

namespace geodock::feature {
namespace {

// For a decimal text that from_chars found out of range: true when its magnitude is at least
// one (overflow), false when it is below one (underflow). The exponent saturates, so any
// number of exponent digits is fine.
bool MagnitudeAtLeastOne(std::string_view text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  int64_t digits = 0;          // mantissa digits so far
  int64_t int_digits = -1;     // digits before the point; -1 while no point was seen
  int64_t first_nonzero = -1;  // index of the first nonzero mantissa digit
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      int_digits = digits;
      continue;
    }
    if (!util::IsAsciiDigit(c)) break;
    if (first_nonzero < 0 && c != '0') first_nonzero = digits;
    ++digits;
  }
  if (int_digits < 0) int_digits = digits;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && util::IsAsciiDigit(text[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (first_nonzero < 0) return false;
  // The first nonzero digit stands for 10^(int_digits - first_nonzero - 1 + exponent).
  return int_digits - first_nonzero - 1 + exponent >= 0;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view text) {
  // JSON numbers have no "+".
  return util::ParseInt64(text, util::PlusSign::kRejected);
}

std::optional<double> ParseDouble(std::string_view text) {
  // Only decimal texts: from_chars would also take "inf" and "nan".
  size_t lead = text.starts_with('-') ? 1 : 0;
  if (lead >= text.size() || !util::IsAsciiDigit(text[lead])) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc()) return value;
  if (ec != std::errc::result_out_of_range || MagnitudeAtLeastOne(text)) return std::nullopt;
  return text.starts_with('-') ? -0.0 : 0.0;
}

}  // namespace geodock::feature
