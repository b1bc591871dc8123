// buildRouter: the one HTTP handler of the process, the middleware chain in front of the route
// table, and which requests the server may answer on its I/O threads. Called once by main before
// the server starts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "config.hpp"
#include "http/mux.hpp"
#include "http/server.hpp"
#include "util/log.hpp"

namespace geodock {

struct RouterOptions {
  std::chrono::milliseconds deadline = std::chrono::minutes(25);
  util::Logger* request_log = nullptr;  // default: standard output
  bool colour = false;                  // colour the request log (standard output is a terminal)
  std::function<void(std::string_view)> panic_report;  // default: standard error
};

// The routes and the chain in front of them; a copy shares them.
class Router {
 public:
  Router(http::Handler chain, std::shared_ptr<const http::Mux> mux)
      : chain_(std::move(chain)), mux_(std::move(mux)) {}

  // Serves one request through the middleware chain and the route table.
  void operator()(util::Request& request, util::Reply& reply) const { chain_(request, reply); }

  // Whether the request's route answers from memory alone (liveness, the console's files), so
  // that the server may answer it on its I/O thread (http::ServerOptions::answers_at_once). Read
  // from the route table: a route that needs the database or the registry is never one of them.
  bool AnswersAtOnce(std::string_view method, std::string_view target) const {
    return mux_->AnswersAtOnce(method, target);
  }

 private:
  http::Handler chain_;
  std::shared_ptr<const http::Mux> mux_;
};

Router buildRouter(const App& app, RouterOptions options = {});

}  // namespace geodock
