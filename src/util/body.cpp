/*
 * Drains a body reader into one string, piece by piece.
 */
#include "util/body.hpp"

#include <algorithm>

namespace geodock::util {

std::optional<std::string> ReadWholeBody(BodyReader& body, size_t limit, size_t reserve) {
  std::string out;
  out.reserve(std::min(reserve, limit));
  char buf[65536];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n.ok()) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf, *n);
    // Tested after each piece, so at most one buffer beyond limit is held.
    if (out.size() > limit) return std::nullopt;
  }
}

}  // namespace geodock::util
