// The HTTP request metrics: requests by method, route pattern and status, and their durations by
// route pattern. Every series is made when the router is built, from its route table, so that
// counting a request is a lookup among the routes and two atomic adds. buildRouter owns one and
// puts its stage in the middleware chain.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "http/middleware.hpp"
#include "http/mux.hpp"
#include "metrics/registry.hpp"
#include "util/http_types.hpp"

namespace geodock::handler {

// The route label of requests that no route took (404, 405, unknown methods).
inline constexpr std::string_view kUnmatchedRoute = "unmatched";
// The method label of methods outside the standard nine.
inline constexpr std::string_view kOtherMethod = "OTHER";

class RequestMetrics {
 public:
  // Registers geodock_http_requests_total and geodock_http_request_duration_seconds in
  // `registry` for `routes` (the mux's, whose texts outlive this object) and the unmatched route.
  RequestMetrics(metrics::Registry& registry, const std::vector<http::Mux::RouteName>& routes);
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // Counts one finished request: its method, the route that took it (request.route), the
  // status (200 when none was written, as the server then sends) and how long it took.
  void Record(const util::Request& request, int status, std::chrono::nanoseconds elapsed);

 private:
  // Statuses 100-599 each have a counter; any other is counted in the last one, as "other".
  static constexpr int kFirstStatus = 100;
  static constexpr size_t kStatuses = 500;
  struct Series {
    std::string method;
    std::string_view pattern;  // the mux's text, or kUnmatchedRoute
    metrics::Histogram* duration;
    std::array<metrics::Counter, kStatuses + 1> by_status;
  };

  Series& SeriesFor(const util::Request& request);
  void Collect(const metrics::Registry::Emit& emit) const;

  std::deque<Series> routes_;     // one per route of the mux
  std::deque<Series> unmatched_;  // one per standard method, then one for the others
};

// The chain stage that times every request and records it in `metrics` once later stages have
// returned (and written their status, 500 and 504 included); with null, a stage that only passes
// the request on.
http::Middleware CountRequests(RequestMetrics* metrics);

}  // namespace geodock::handler
