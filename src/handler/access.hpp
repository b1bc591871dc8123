// Access control with bearer tokens: the tokens start-up sets (part of App, read-only after) and
// the guards buildRouter wraps around routes after routing, so 404 and 405 answer as before.
#pragma once

#include <optional>

#include "handler/bearer.hpp"
#include "util/http_types.hpp"

namespace geodock::handler {

// The tokens routes require. An unset token leaves its routes open; the default opens all.
struct Access {
  std::optional<Token> write;  // data-changing routes
  std::optional<Token> read;   // read routes; the write token is accepted there too
};

// The text of every 401 reply's {"error": ...}.
inline constexpr const char* kUnauthorized = "missing or invalid bearer token";

// `route` itself while no write token is set. Otherwise a handler that calls `route` only for
// "Authorization: Bearer <write token>", and else answers 401 with "WWW-Authenticate: Bearer"
// and {"error": kUnauthorized}, reading nothing of the body.
util::Handler RequireWrite(const Access& access, util::Handler route);

// `route` itself while no read token is set. Otherwise as RequireWrite, letting the read token
// and the write token through.
util::Handler RequireRead(const Access& access, util::Handler route);

}  // namespace geodock::handler
