/*
 * Reads an optional SRID from form text, with a default to fall back on, and spells an SRID as an
 * EPSG code.
 */
#include "handler/srid.hpp"

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace geodock::handler {

std::optional<int64_t> parseInt(std::string_view text) {
  return util::ParseInt64(text, util::PlusSign::kAccepted);
}

int64_t SRIDFromValue(std::string_view value, int64_t defaultSRID) {
  std::string_view trimmed = util::TrimSpace(value);
  if (trimmed.empty()) return defaultSRID;
  auto n = parseInt(trimmed);
  // With default 4326, "+3857" gives 3857, while "0", "-1" and "abc" give 4326.
  return n && *n > 0 ? *n : defaultSRID;
}

std::string EPSG(int64_t srid) { return "EPSG:" + std::to_string(srid); }

}  // namespace geodock::handler
