// buildRouter: the one HTTP handler of the process, the middleware chain in front of the route
// table. Called once by main before the server starts.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "config.hpp"
#include "http/server.hpp"
#include "util/log.hpp"

namespace geodock {

struct RouterOptions {
  std::chrono::milliseconds deadline = std::chrono::minutes(25);
  util::Logger* request_log = nullptr;  // default: standard output
  bool colour = false;                  // colour the request log (standard output is a terminal)
  std::function<void(std::string_view)> panic_report;  // default: standard error
};

http::Handler buildRouter(const App& app, RouterOptions options = {});

// The requests whose routes answer from memory alone (liveness, the console's files): the
// server answers them on its I/O threads (http::ServerOptions::answers_at_once).
bool AnswersAtOnce(std::string_view method, std::string_view target);

}  // namespace geodock
