// The service's router: the route table behind the middleware chain.
#include "router.hpp"

#include <gtest/gtest.h>

#include "metrics/registry.hpp"
#include "support/request_record.hpp"

namespace geodock {
namespace {

using test::MakeRequest;

TEST(RouterTest, HealthAnswersOk) {
  App app;
  std::vector<std::string> lines;
  util::Logger log([&](std::string_view l) { lines.emplace_back(l); });
  RouterOptions options;
  options.request_log = &log;
  auto handler = buildRouter(app, options);
  util::Request req = MakeRequest("GET", "/healthz");
  util::Reply reply;
  handler(req, reply);
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(reply.body(), "{\"ok\":true}\n");
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json");
  ASSERT_EQ(lines.size(), 1u);
}

// Requests are counted under the pattern of the route that took them; every other request under
// one fixed route label, and methods outside the standard nine under one method label.
TEST(RouterTest, CountsRequestsByRoutePatternNeverByRawPath) {
  metrics::Registry registry;
  App app;
  app.Metrics = &registry;
  util::Logger quiet([](std::string_view) {});
  RouterOptions options;
  options.request_log = &quiet;
  auto handler = buildRouter(app, options);
  auto call = [&](const char* method, const char* target) {
    util::Request req = MakeRequest(method, target);
    util::Reply reply;
    handler(req, reply);
    return reply;
  };
  call("GET", "/healthz");
  call("GET", "/healthz?probe=1");
  call("GET", "/no/such/path-4711");
  call("DELETE", "/healthz");
  for (const char* method : {"BREW", "PROPFIND", "X-ANY"}) call(method, "/healthz");

  util::Reply scrape = call("GET", "/metrics");
  EXPECT_EQ(scrape.status(), 200);
  EXPECT_EQ(scrape.headers().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = scrape.body();
  for (const char* line :
       {"geodock_http_requests_total{method=\"GET\",route=\"/healthz\",code=\"200\"} 2\n",
        "geodock_http_requests_total{method=\"GET\",route=\"unmatched\",code=\"404\"} 1\n",
        "geodock_http_requests_total{method=\"DELETE\",route=\"unmatched\",code=\"405\"} 1\n",
        "geodock_http_requests_total{method=\"OTHER\",route=\"unmatched\",code=\"405\"} 3\n",
        "geodock_http_request_duration_seconds_count{route=\"/healthz\"} 2\n",
        "geodock_http_request_duration_seconds_count{route=\"unmatched\"} 5\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
  }
  for (const char* raw : {"path-4711", "probe", "BREW", "PROPFIND", "X-ANY"}) {
    EXPECT_EQ(text.find(raw), std::string::npos) << raw;
  }
}

// Only the routes that answer from memory are answered on the I/O thread: liveness and the
// console's files. Requests no route takes, and the scrape of a registry, wait for a worker.
TEST(RouterTest, AnswersAtOnceOnlyFromMemory) {
  metrics::Registry registry;
  App app;
  app.Metrics = &registry;
  Router router = buildRouter(app);
  struct Case {
    const char* method;
    const char* target;
    bool at_once;
  } cases[] = {
      {"GET", "/healthz", true},
      {"GET", "/healthz?probe=1", true},
      {"GET", "/console", true},
      {"HEAD", "/console", true},
      {"GET", "/console/", true},
      {"GET", "/console/main.js", true},
      {"HEAD", "/console/images/layers.png", true},
      {"GET", "/metrics", false},
      {"HEAD", "/healthz", false},          // 405
      {"POST", "/console/", false},         // 405
      {"GET", "/console/a/b/c.js", false},  // 404
      {"GET", "/readyz", false},            // no database: no such route
  };
  for (const auto& c : cases) {
    EXPECT_EQ(router.AnswersAtOnce(c.method, c.target), c.at_once) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace geodock
