// The one way every handler writes its reply: a JSON object under a status.
#pragma once

#include <string_view>

#include "json/value.hpp"
#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::handler {

// Writes `value` as the JSON body (with a trailing line feed) under `status`,
// Content-Type "application/json".
void JSON(util::Reply& reply, int status, const json::Value& value);
// 400 with {"error": message}.
void Bad(util::Reply& reply, std::string_view message);
// 500 with {"error": the error's text}.
void Err(util::Reply& reply, const util::Error& error);

}  // namespace geodock::handler
