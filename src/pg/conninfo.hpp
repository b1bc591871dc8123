// Connection text: takes out the pool settings that libpq does not know, then lets libpq parse
// the rest (URL or key=value form). Used by the pool when it opens; pure apart from libpq's parser.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace geodock::pg {

// The pool settings that a connection text may carry. They are accepted and removed; the pool
// uses its own fixed sizes.
inline constexpr std::string_view kPoolParams[] = {
    "pool_max_conns", "pool_min_conns", "pool_max_conn_lifetime", "pool_max_conn_idle_time",
    "pool_health_check_period"};

// The text without pool settings, in the same form (URL query parameter or key=value pair).
// A key=value text that does not tokenize is returned unchanged for libpq to reject.
std::string StripPoolParams(std::string_view text);

// Keyword/value pairs for PQconnectStartParams, only those the text set. libpq fills in
// environment defaults and the password file when it connects.
using ConnOptions = std::vector<std::pair<std::string, std::string>>;

// Strips pool settings and parses the rest with libpq. Fails with libpq's parse error.
util::Result<ConnOptions> ParseConnInfo(std::string_view text);

}  // namespace geodock::pg
