#include "handler/access.hpp"

#include <string>
#include <utility>

#include "handler/reply.hpp"

namespace geodock::handler {
namespace {

void Unauthorized(util::Reply& reply) {
  reply.headers().Set("WWW-Authenticate", "Bearer");
  JSON(reply, 401, json::Map{{"error", kUnauthorized}});
}

}  // namespace

util::Handler RequireWrite(const Access& access, util::Handler route) {
  if (!access.write) return route;
  return [write = *access.write, route = std::move(route)](util::Request& req, util::Reply& reply) {
    // The first Authorization field counts; the text outlives the token viewing it.
    std::string authorization = req.headers.Get("Authorization");
    auto token = BearerToken(authorization);
    if (!token || !write.Matches(*token)) return Unauthorized(reply);
    route(req, reply);
  };
}

util::Handler RequireRead(const Access& access, util::Handler route) {
  if (!access.read) return route;
  return [read = *access.read, write = access.write, route = std::move(route)](util::Request& req,
                                                                               util::Reply& reply) {
    std::string authorization = req.headers.Get("Authorization");
    auto token = BearerToken(authorization);
    if (!token) return Unauthorized(reply);
    // Both comparisons run, so the time taken does not tell which token was presented.
    bool as_reader = read.Matches(*token);
    bool as_writer = write && write->Matches(*token);
    if (!as_reader && !as_writer) return Unauthorized(reply);
    route(req, reply);
  };
}

}  // namespace geodock::handler
