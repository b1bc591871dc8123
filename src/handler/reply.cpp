/*
 * Writes JSON replies; Bad and Err go through JSON, so errors get the same Content-Type and
 * closing line feed as successes.
 */
#include "handler/reply.hpp"

#include <string>

#include "json/writer.hpp"

namespace geodock::handler {

void JSON(util::Reply& reply, int status, const json::Value& value) {
  reply.headers().Set("Content-Type", "application/json");
  reply.WriteHeader(status);
  std::string body = json::ToJSON(value);
  body.push_back('\n');
  reply.Write(body);
}

void Bad(util::Reply& reply, std::string_view message) {
  JSON(reply, 400, json::Map{{"error", std::string(message)}});
}

// The error's own text reaches the client unchanged.
void Err(util::Reply& reply, const util::Error& error) {
  JSON(reply, 500, json::Map{{"error", error.message()}});
}

}  // namespace geodock::handler
