// The service's router: the route table behind the middleware chain.
#include "router.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace geodock
