// Mux: picks a route by method and path pattern ("/layers/{layer}/features"), fills the path
// parameters and names the pattern in the request, and answers 404 and 405 itself. Plain code:
// no sockets.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"

namespace geodock::http {

class Mux {
 public:
  // How a route is served: on a worker (it may wait), or at once on the I/O thread that read
  // the request (it answers from memory alone).
  enum class Thread { kWorker, kAtOnce };

  // Adds a route; routes are tried in the order they were added.
  void Handle(std::string method, std::string pattern, Handler handler,
              Thread thread = Thread::kWorker);

  // Dispatches one request: sets request.route to the pattern of the matching route and calls
  // its handler, or writes 404/405 (request.route stays empty).
  void Serve(util::Request& request, util::Reply& reply) const;

  // Whether the route that Serve would pick for this request was added as Thread::kAtOnce;
  // false when none matches (404, 405). Safe to call from any thread once every route is added.
  bool AnswersAtOnce(std::string_view method, std::string_view target) const;

  struct RouteName {
    std::string_view method;
    std::string_view pattern;
  };
  // Every route in the order added; the texts live as long as the mux.
  std::vector<RouteName> Routes() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> parts;  // literal text, or "{name}" for a parameter
    Handler handler;
    Thread thread;
  };
  static bool Match(const Route& route, std::string_view path, util::Request* request);

  std::deque<Route> routes_;  // a deque: a pattern named in a request never moves
};

// Writes the service's plain 404 answer ("404 page not found").
void NotFound(util::Reply& reply);

// The path that routing sees: the path of `target` as the client escaped it when that differs from
// the standard escaping of its decoded form (e.g. it holds %2F), otherwise the decoded path.
// An empty path is "/"; the query plays no part.
std::string RoutingPath(std::string_view target);

}  // namespace geodock::http
