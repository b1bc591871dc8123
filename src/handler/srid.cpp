#include "handler/srid.hpp"

#include <limits>

#include "util/text.hpp"

namespace geodock::handler {

std::optional<int64_t> parseInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  uint64_t n = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : std::numeric_limits<int64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

int64_t SRIDFromValue(std::string_view value, int64_t defaultSRID) {
  std::string_view trimmed = util::TrimSpace(value);
  if (trimmed.empty()) return defaultSRID;
  auto n = parseInt(trimmed);
  return n && *n > 0 ? *n : defaultSRID;
}

std::string EPSG(int64_t srid) { return "EPSG:" + std::to_string(srid); }

}  // namespace geodock::handler
