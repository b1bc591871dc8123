// The route table with a database: every route that needs it exists behind its guard and waits
// for a worker, never on the I/O thread; the routes that answer from memory still answer at once.
#include <gtest/gtest.h>

#include <string>

#include "metrics/registry.hpp"
#include "pg/pool.hpp"
#include "router.hpp"
#include "support/environment.hpp"
#include "support/request_record.hpp"

namespace geodock {
namespace {

TEST(RouteTableTest, DatabaseRoutesAreGuardedAndNeverAnsweredAtOnce) {
  auto bg = util::Context::Background();
  auto pool = pg::Pool::Open(*bg, test::DatabaseURL());
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  metrics::Registry registry;
  App app;
  app.DB = pool->get();
  app.Metrics = &registry;
  // With both tokens set, a guarded route answers 401 without reaching the database.
  app.Access = {.write = handler::Token("w"), .read = handler::Token("r")};
  util::Logger quiet([](std::string_view) {});
  RouterOptions options;
  options.request_log = &quiet;
  Router router = buildRouter(app, options);

  struct Case {
    std::string method, target;
    bool at_once;
    int status;  // without a token
  } cases[] = {
      {"GET", "/healthz", true, 200},
      {"GET", "/console/", true, 200},
      {"HEAD", "/console", true, 301},
      {"GET", "/readyz", false, 200},
      {"GET", "/metrics", false, 401},
      {"POST", "/layers/roads", false, 401},
      {"POST", "/layers/roads/", false, 401},
      {"DELETE", "/layers/roads", false, 401},
      {"DELETE", "/layers/roads/", false, 401},
      {"POST", "/layers/roads/features", false, 401},
      {"PUT", "/layers/roads/features/1", false, 401},
      {"DELETE", "/layers/roads/features/1", false, 401},
      {"GET", "/ogc", false, 401},
      {"GET", "/ogc/", false, 401},
      {"GET", "/ogc/conformance", false, 401},
      {"GET", "/ogc/api", false, 401},
      {"GET", "/ogc/collections", false, 401},
      {"GET", "/ogc/collections/roads", false, 401},
      {"GET", "/ogc/collections/roads/schema", false, 401},
      {"GET", "/ogc/collections/roads/items", false, 401},
      {"GET", "/ogc/collections/roads/items/1", false, 401},
      {"POST", "/ogc/collections/roads/items", false, 401},
      {"OPTIONS", "/ogc/collections/roads/items", false, 401},
      {"PUT", "/ogc/collections/roads/items/1", false, 401},
      {"PATCH", "/ogc/collections/roads/items/1", false, 401},
      {"DELETE", "/ogc/collections/roads/items/1", false, 401},
      {"OPTIONS", "/ogc/collections/roads/items/1", false, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(router.AnswersAtOnce(c.method, c.target), c.at_once);
    util::Request req = test::MakeRequest(c.method, c.target);
    util::Reply reply;
    router(req, reply);
    EXPECT_EQ(reply.status(), c.status);
  }
}

}  // namespace
}  // namespace geodock
