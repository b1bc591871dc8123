// MakeRequest: a plain request record, as the server core hands it on, for tests that call
// routes, middleware and form readers directly.
#pragma once

#include <string>
#include <utility>

#include "util/context.hpp"
#include "util/http_types.hpp"

namespace geodock::test {

// `method` and `target` over HTTP/1.1 from 192.0.2.1:4711, with a Host header and a context of
// its own; no body.
inline util::Request MakeRequest(std::string method, std::string target) {
  util::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.version = "HTTP/1.1";
  req.remote_addr = "192.0.2.1:4711";
  req.ctx = util::Context::Background();
  req.headers.Add("Host", "10.0.0.2:9000");
  return req;
}

}  // namespace geodock::test
