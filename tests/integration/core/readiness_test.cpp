// GET /readyz follows the database: 200 while a pooled connection answers a ping within a
// second, 503 with the reason while it does not. /healthz stays 200 throughout.
#include <gtest/gtest.h>

#include <thread>

#include "pg/pool.hpp"
#include "support/geojson.hpp"
#include "support/scratch_cluster.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kReady[] = "{\"ok\":true}\n";

// The reason of a 503 reply {"error":<reason>,"ok":false}; empty for any other reply.
std::string NotReadyReason(const std::optional<HttpReply>& reply) {
  const std::string head = "{\"error\":\"", tail = "\",\"ok\":false}\n";
  if (!reply || reply->status != 503 || !reply->body.starts_with(head) ||
      !reply->body.ends_with(tail)) {
    return "";
  }
  return reply->body.substr(head.size(), reply->body.size() - head.size() - tail.size());
}

// A cluster of the test's own, stopped under the service and started again.
TEST(ReadinessTest, DatabaseDownIsNotReadyAndBackIsReady) {
  ScratchCluster cluster;
  ASSERT_FALSE(cluster.url().empty()) << "scripts/pg could not start a cluster";
  auto svc = StartService(cluster.url());
  auto reply = Request(svc->port(), "GET", "/readyz");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, kReady);

  ASSERT_TRUE(cluster.Stop());
  for (int round = 0; round < 2;
       ++round) {  // a broken pooled connection is never taken for a live one
    auto start = Clock::now();
    reply = Request(svc->port(), "GET", "/readyz");
    EXPECT_LT(Clock::now() - start, 2s);
    std::string reason = NotReadyReason(reply);
    EXPECT_FALSE(reason.empty()) << (reply ? reply->body : "no reply");
    std::cout << "not ready: " << reason << "\n";
  }
  EXPECT_TRUE(Answers(*svc)) << "liveness does not depend on the database";

  ASSERT_TRUE(cluster.Restart());
  EXPECT_TRUE(WaitFor(
      [&] {
        auto r = Request(svc->port(), "GET", "/readyz");
        return r && r->status == 200 && r->body == kReady;
      },
      20s));
}

// Every pooled connection is busy in an upload that waits on a row lock: no connection answers
// within the second, so the service is not ready, until the lock goes.
TEST(ReadinessTest, NoConnectionFreeWithinASecondIsNotReady) {
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  DatabaseProbe db(url);
  auto svc = StartService(url);
  const std::string layer = "readiness_busy";
  db.Drop(layer);
  const std::string held = Feature(Point(1), R"({"key":"held"})");
  auto first = Request(svc->port(), "POST", "/layers/" + layer + "/features",
                       JSONBody(FeatureCollection({held}), "key"));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->status, 200) << first->body;

  auto bg = util::Context::Background();
  auto pool = pg::Pool::Open(*bg, url);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  auto lock = (*pool)->Acquire(*bg);
  ASSERT_TRUE(lock.ok());
  ASSERT_TRUE((*lock)->Exec(*bg, "BEGIN").ok());
  ASSERT_TRUE((*lock)->Exec(*bg, "SELECT 1 FROM " + layer + " WHERE id = 'held' FOR UPDATE").ok());

  constexpr int kPoolSize = 10;
  std::vector<std::thread> uploads;
  for (int i = 0; i < kPoolSize; ++i) {
    uploads.emplace_back([&] {
      auto r = Request(svc->port(), "POST", "/layers/" + layer + "/features",
                       JSONBody(FeatureCollection({held}), "key"));
      EXPECT_TRUE(r && r->status == 200);
    });
  }
  EXPECT_TRUE(WaitFor([&] {
    return db.Number("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") ==
           kPoolSize;
  }));
  auto start = Clock::now();
  auto reply = Request(svc->port(), "GET", "/readyz");
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(NotReadyReason(reply), "context deadline exceeded") << (reply ? reply->body : "");
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.0);

  ASSERT_TRUE((*lock)->Exec(*bg, "ROLLBACK").ok());
  for (auto& t : uploads) t.join();
  reply = Request(svc->port(), "GET", "/readyz");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  ExpectSettled(*svc, db);
  db.Drop(layer);
}

}  // namespace
}  // namespace geodock::test
