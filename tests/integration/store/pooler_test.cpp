// Uploads through PgBouncer in transaction mode, where one server connection serves many clients
// in turn: a statement prepared by one upload must never meet another upload's statement of the
// same name, nor outlive its transaction.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "support/geojson.hpp"
#include "support/scripts.hpp"
#include "support/store_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::store {
namespace {

using test::CommandOutput;
using test::Feature;
using test::FeatureCollection;
using test::JSONBody;
using test::Point;
using test::RunQuietly;
using test::ScriptPath;

class PoolerTest : public test::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    char tmpl[] = "/tmp/geodock-pgbouncer.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Two server connections for ten client connections: every upload shares its server.
    std::string url =
        CommandOutput(ScriptPath("pgbouncer") + " start " + dir_ + " '" + url_ + "' 2");
    ASSERT_FALSE(url.empty()) << "PgBouncer did not start";
    pg::PoolSettings settings;
    settings.max_conns = 10;
    auto pool = pg::Pool::Open(*bg_, url, settings);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pooled_ = std::move(*pool);
  }
  void TearDown() override {
    pooled_.reset();
    if (!dir_.empty()) {
      RunQuietly(ScriptPath("pgbouncer") + " stop " + dir_);
      RunQuietly("rm -rf '" + dir_ + "'");
    }
    UploadTest::TearDown();
  }

  std::string dir_;
  std::unique_ptr<pg::Pool> pooled_;
};

// Each client's uploads bring columns of their own and statements of several sizes, so that the
// same statement name, were it reused, would stand for another text with other parameters.
TEST_F(PoolerTest, ConcurrentUploadsEachWriteExactlyTheirOwnRows) {
  constexpr int kClients = 8, kUploads = 4, kFeatures = 250;
  std::vector<std::string> layers;
  for (int c = 0; c < kClients; ++c) layers.push_back(Layer("pooler_" + std::to_string(c)));
  std::vector<std::string> errors(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int u = 0; u < kUploads && errors[c].empty(); ++u) {
        const std::string col = "c" + std::to_string(c) + "_" + std::to_string(u);
        std::vector<std::string> features;
        for (int i = 0; i < kFeatures - 7 * c; ++i) {
          features.push_back(Feature(Point(i),
                                     "{\"" + col + "\":" + std::to_string(c * 1000 + i) + "}",
                                     "\"id\":" + std::to_string(u * kFeatures + i)));
        }
        auto req = feature::DecodeUpsertFCRequest(JSONBody(FeatureCollection(features)));
        if (!req.ok()) {
          errors[c] = req.error().message();
          break;
        }
        auto got = UpsertFeatureCollection(*bg_, *pooled_, layers[c], 4326, "", req->geojson, {});
        if (!got.status.ok()) errors[c] = got.status.error().message();
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(layers[c]);
    EXPECT_EQ(errors[c], "");
    const int n = kFeatures - 7 * c;
    const int64_t sum = int64_t{n} * (c * 1000) + int64_t{n} * (n - 1) / 2;
    for (int u = 0; u < kUploads; ++u) {
      const std::string col = sql::QI("c" + std::to_string(c) + "_" + std::to_string(u));
      EXPECT_EQ(Query("SELECT count(" + col + "), sum(" + col + ") FROM " + sql::QI(layers[c])),
                (pg::Rows{{std::to_string(n), std::to_string(sum)}}))
          << "upload " << u;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(layers[c])),
              (pg::Rows{{std::to_string(n * kUploads)}}));
  }
  // Nothing an upload prepared is left on the server connections the clients shared.
  for (int i = 0; i < 6; ++i) {
    auto left = pooled_->QueryOne(*bg_, "SELECT count(*) FROM pg_prepared_statements", {});
    ASSERT_TRUE(left.ok()) << left.error().message();
    EXPECT_EQ(**left, "0");
  }
}

}  // namespace
}  // namespace geodock::store
