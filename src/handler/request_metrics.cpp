/*
 * Counts finished HTTP requests and times them, keeping the numbers where a metrics scrape can
 * read them. The constructor builds a fixed table of series, one per route plus a set for requests
 * that no route took. CountRequests wraps the later handlers and passes the finished request to
 * Record, which picks its series and adds to one status counter and one histogram. Collect reads
 * the same counters when the registry asks for them, so the object must outlive those calls.
 */
#include "handler/request_metrics.hpp"

#include <array>

namespace geodock::handler {
namespace {

constexpr std::array<std::string_view, 9> kStandardMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// Seconds: from a fast reply to a large upload.
const std::vector<double> kDurationBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                             1,     2.5,  5,     10,   30,  60,   300};

constexpr const char* kRequestsName = "geodock_http_requests_total";
constexpr const char* kRequestsHelp =
    "HTTP requests answered, by method, route pattern and status.";
constexpr const char* kDurationName = "geodock_http_request_duration_seconds";
constexpr const char* kDurationHelp =
    "Time from a request's arrival to its reply, by route pattern.";

}  // namespace

RequestMetrics::RequestMetrics(metrics::Registry& registry,
                               const std::vector<http::Mux::RouteName>& routes) {
  std::vector<std::pair<std::string_view, metrics::Histogram*>> durations;
  // Gives one histogram per distinct pattern. GET and PUT on the same pattern share it, because
  // `route` is the histogram's only label and a second registration would repeat the same label
  // set.
  auto duration_of = [&](std::string_view pattern) {
    for (auto& [p, h] : durations) {
      if (p == pattern) return h;
    }
    auto* h = &registry.AddHistogram(kDurationName, kDurationHelp, kDurationBounds,
                                     {{"route", std::string(pattern)}});
    durations.emplace_back(pattern, h);
    return h;
  };
  for (const auto& route : routes) {
    // A deque builds the Series in place and does not move it as it grows, so its array of
    // counters need not be movable.
    Series& s = routes_.emplace_back();
    s.method = route.method;
    s.pattern = route.pattern;
    s.duration = duration_of(route.pattern);
  }
  metrics::Histogram* unmatched_duration = duration_of(kUnmatchedRoute);
  for (std::string_view method : kStandardMethods) {
    Series& s = unmatched_.emplace_back();
    s.method = method;
    s.pattern = kUnmatchedRoute;
    s.duration = unmatched_duration;
  }
  // Must be appended last: SeriesFor returns unmatched_.back() for a method it does not find.
  Series& other = unmatched_.emplace_back();
  other.method = kOtherMethod;
  other.pattern = kUnmatchedRoute;
  other.duration = unmatched_duration;

  // The callback keeps `this`, so the object must stay at its address; copying is deleted for the
  // class.
  registry.AddCollector(kRequestsName, kRequestsHelp, metrics::Type::kCounter,
                        [this](const metrics::Registry::Emit& emit) { Collect(emit); });
}

RequestMetrics::Series& RequestMetrics::SeriesFor(const util::Request& request) {
  // Pattern and method must both match. A request without such a pair falls through to the
  // unmatched series, chosen by method alone.
  if (!request.route.empty()) {
    for (Series& s : routes_) {
      if (s.pattern == request.route && s.method == request.method) return s;
    }
  }
  for (Series& s : unmatched_) {
    if (s.method == request.method) return s;
  }
  return unmatched_.back();
}

void RequestMetrics::Record(const util::Request& request, int status,
                            std::chrono::nanoseconds elapsed) {
  Series& s = SeriesFor(request);
  if (status == 0) status = 200;
  // Status 404 lands in slot 304; 99 and 600 both land in slot 500, the extra one at the end of
  // the array.
  size_t slot = status >= kFirstStatus && status < kFirstStatus + static_cast<int>(kStatuses)
                    ? static_cast<size_t>(status - kFirstStatus)
                    : kStatuses;
  s.by_status[slot].Add();
  // Converts to seconds, the unit of kDurationBounds: 250 ms is observed as 0.25.
  s.duration->Observe(std::chrono::duration<double>(elapsed).count());
}

void RequestMetrics::Collect(const metrics::Registry::Emit& emit) const {
  for (const auto* list : {&routes_, &unmatched_}) {
    for (const Series& s : *list) {
      for (size_t slot = 0; slot <= kStatuses; ++slot) {
        uint64_t n = s.by_status[slot].Value();
        // Statuses not seen yet are left out; otherwise a series would emit 501 samples, nearly
        // all of them zero.
        if (n == 0) continue;
        std::string code = slot < kStatuses ? std::to_string(kFirstStatus + slot) : "other";
        emit({{"method", s.method}, {"route", std::string(s.pattern)}, {"code", code}},
             static_cast<double>(n));
      }
    }
  }
}

http::Middleware CountRequests(RequestMetrics* metrics) {
  return [metrics](http::Handler next) -> http::Handler {
    if (!metrics) return next;
    return [metrics, next = std::move(next)](util::Request& req, util::Reply& reply) {
      auto start = std::chrono::steady_clock::now();
      next(req, reply);
      // Route and status are read only after `next` returns, since later stages set them. The
      // steady clock keeps the difference right when the wall clock is adjusted.
      metrics->Record(req, reply.status(), std::chrono::steady_clock::now() - start);
    };
  };
}

}  // namespace geodock::handler
