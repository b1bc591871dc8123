// The database goes away under a running service: restarted in the middle of an upload, or
// down for a while. With the failover wait (FAILOVER_WAIT) requests ride it out; without it
// (FAILOVER_WAIT=0) they fail at once as the client library reports it. These tests run their
// own cluster, since they stop and restart it.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "support/geojson.hpp"
#include "support/scratch_cluster.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

class DatabaseOutageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (LongTestsEnabled()) cluster_ = new ScratchCluster();
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    if (!cluster_) GTEST_SKIP() << kLongTestsOff;
    ASSERT_FALSE(cluster_->url().empty()) << "scripts/pg could not start a cluster";
    db_ = std::make_unique<DatabaseProbe>(cluster_->url());
  }
  void Start(const std::string& failover_wait) {
    svc_ = StartService(cluster_->url(), {{"FAILOVER_WAIT", failover_wait}});
  }
  void TearDown() override {
    if (!db_) return;
    // A failed test may have left the cluster down; the next one needs it.
    if (db_->Scalar("SELECT 1") != "1") cluster_->Restart();
  }

  HttpReply Upload(const std::string& layer, const std::string& body, Headers headers = {}) {
    auto reply = Request(svc_->port(), "POST", "/layers/" + layer + "/features", body, headers);
    EXPECT_TRUE(reply.has_value()) << "connection lost on an upload to " << layer;
    return reply.value_or(HttpReply{});
  }

  static ScratchCluster* cluster_;
  std::unique_ptr<DatabaseProbe> db_;
  std::unique_ptr<ServiceProcess> svc_;
};

ScratchCluster* DatabaseOutageTest::cluster_ = nullptr;

// A fast shutdown ends every session of the service, the writing one and the idle ones in its
// pool. Without the failover wait the upload fails and leaves nothing; with it, the upload runs
// again once the server is back and answers as if nothing happened. Every later request gets a
// working connection.
TEST_F(DatabaseOutageTest, RestartDuringAnUploadRollsItBackAndLaterRequestsWork) {
  Start("0");
  const std::string layer = "outage_restart";
  // Several uploads at once leave several idle connections in the pool.
  {
    std::vector<std::thread> warm;
    for (int i = 0; i < 4; ++i) {
      warm.emplace_back([&, i] {
        auto r = Upload(
            layer, JSONBody(FeatureCollection(TaggedFeatures(20, "warm" + std::to_string(i)))));
        EXPECT_EQ(r.status, 200) << r.body;
      });
    }
    for (auto& t : warm) t.join();
  }
  db_->Drop(layer);

  constexpr int kFeatures = 100000;
  HttpReply reply;
  std::thread uploader([&] {
    reply = Upload(layer, MultipartBody(FeatureCollection(TaggedFeatures(kFeatures, "big"))),
                   MultipartHeaders());
  });
  bool writing = WaitFor([&] { return db_->Writing(layer); });
  if (writing) {
    EXPECT_TRUE(cluster_->Restart());
  }
  uploader.join();
  ASSERT_TRUE(writing) << svc_->Stderr();
  EXPECT_EQ(reply.status, 400) << reply.body;
  EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("database connection is broken"), std::string::npos)
      << "the reply names the cause, not a later use of the lost connection: " << reply.body;
  std::cout << "the upload cut by the restart answered " << reply.body;
  ExpectSettled(*svc_, *db_);
  EXPECT_EQ(db_->Rows(layer), 0);

  for (int i = 0; i < 6; ++i) {
    auto after = Upload(
        layer, JSONBody(FeatureCollection(TaggedFeatures(10, "after" + std::to_string(i))), "key"));
    EXPECT_EQ(after.status, 200) << "request " << i << " after the restart: " << after.body;
  }
  EXPECT_EQ(db_->Rows(layer), 60);
}

TEST_F(DatabaseOutageTest, RestartDuringAnUploadIsWaitedOutAndTheUploadCompletes) {
  Start("60");
  const std::string layer = "outage_restart_waited";
  db_->Drop(layer);
  constexpr int kFeatures = 100000;
  HttpReply reply;
  std::thread uploader([&] {
    reply = Upload(layer, MultipartBody(FeatureCollection(TaggedFeatures(kFeatures, "big"))),
                   MultipartHeaders());
  });
  bool writing = WaitFor([&] { return db_->Writing(layer); });
  if (writing) {
    EXPECT_TRUE(cluster_->Restart());
  }
  uploader.join();
  ASSERT_TRUE(writing) << svc_->Stderr();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{\"mode\":\"multipart-stream\",\"upserted\":100000}\n");
  EXPECT_NE(svc_->Stderr().find("Upload features repeated after losing the database: " + layer),
            std::string::npos)
      << svc_->Stderr();
  ExpectSettled(*svc_, *db_);
  EXPECT_EQ(db_->Rows(layer), kFeatures);
  auto metrics = Request(svc_->port(), "GET", "/metrics");
  ASSERT_TRUE(metrics.has_value());
  EXPECT_NE(metrics->body.find("geodock_db_requests_repeated_total 1\n"), std::string::npos)
      << metrics->body;
}

// While the server is down every database request fails with the client library's text (and
// the service stays up); once it is back, requests work again without a restart of the service.
TEST_F(DatabaseOutageTest, RequestsFailWhileTheDatabaseIsDownAndWorkWhenItIsBack) {
  Start("0");
  const std::string layer = "outage_down";
  ASSERT_EQ(Upload(layer, JSONBody(FeatureCollection(TaggedFeatures(5, "before")))).status, 200);
  ASSERT_TRUE(cluster_->Stop());

  struct Call {
    std::string method, target, body;
    int status;
  } calls[] = {
      {"POST", "/layers/outage_other", "", 500},
      {"POST", "/layers/" + layer + "/features",
       JSONBody(FeatureCollection(TaggedFeatures(5, "down"))), 400},
      {"POST", "/layers/" + layer + "/features",
       MultipartBody(FeatureCollection(TaggedFeatures(5, "down"))), 400},
      {"PUT", "/layers/" + layer + "/features/7", R"({"properties":{"a":1}})", 400},
      {"DELETE", "/layers/" + layer + "/features/7", "", 400},
      {"DELETE", "/layers/" + layer, "", 500},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : calls) {
      SCOPED_TRACE(c.method + " " + c.target);
      Headers headers;
      if (c.body.starts_with("--")) headers = MultipartHeaders();
      auto reply = Request(svc_->port(), c.method, c.target, c.body, headers);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, c.status) << reply->body;
      EXPECT_NE(reply->body.find("Connection refused"), std::string::npos) << reply->body;
    }
  }
  EXPECT_TRUE(Answers(*svc_));

  ASSERT_TRUE(cluster_->Restart());
  EXPECT_EQ(Upload(layer, JSONBody(FeatureCollection(TaggedFeatures(5, "back")))).status, 200);
  auto created = Request(svc_->port(), "POST", "/layers/outage_other");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->status, 201) << created->body;
  ExpectSettled(*svc_, *db_);
  EXPECT_EQ(db_->Rows(layer), 10);
}

// Down for longer than the wait: each write route waits, then answers with its usual status for
// a database error and a text that says the database was unavailable.
TEST_F(DatabaseOutageTest, DownPastTheWaitAnswersThatTheDatabaseWasUnavailable) {
  Start("1");
  const std::string layer = "outage_past_wait";
  ASSERT_EQ(Upload(layer, JSONBody(FeatureCollection(TaggedFeatures(5, "before")))).status, 200);
  ASSERT_TRUE(cluster_->Stop());
  struct Call {
    std::string method, target, body;
    int status;
  } calls[] = {
      {"POST", "/layers/outage_other2", "", 500},
      {"POST", "/layers/" + layer + "/features",
       JSONBody(FeatureCollection(TaggedFeatures(5, "down"))), 400},
      {"POST", "/layers/" + layer + "/features",
       MultipartBody(FeatureCollection(TaggedFeatures(5, "down"))), 400},
      {"PUT", "/layers/" + layer + "/features/7", R"({"properties":{"a":1}})", 400},
      {"DELETE", "/layers/" + layer + "/features/7", "", 400},
      {"DELETE", "/layers/" + layer, "", 500},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method + " " + c.target);
    Headers headers;
    if (c.body.starts_with("--")) headers = MultipartHeaders();
    auto start = std::chrono::steady_clock::now();
    auto reply = Request(svc_->port(), c.method, c.target, c.body, headers);
    ASSERT_TRUE(reply.has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(reply->status, c.status) << reply->body;
    EXPECT_TRUE(reply->body.starts_with(
        "{\"error\":\"database unavailable: no primary answered within 1 s: "))
        << reply->body;
    EXPECT_NE(reply->body.find("Connection refused"), std::string::npos) << reply->body;
  }
  ASSERT_TRUE(cluster_->Restart());
  ExpectSettled(*svc_, *db_);
  EXPECT_EQ(db_->Rows(layer), 5);
}

}  // namespace
}  // namespace geodock::test
