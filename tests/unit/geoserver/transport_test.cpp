// Failures below HTTP status: bad URLs, unreachable and slow servers, and credentials kept out
// of every message; use from many threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "support/geoserver_fixture.hpp"
#include "support/loopback.hpp"

namespace geodock::geoserver {
namespace {

using test::GeoServerTest;

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Runs all three operations; each must fail without a log line, and no message may show a
// password, whether configured or written into the URL.
void ExpectAllFailQuietly(const Client& client, const std::vector<std::string>& lines,
                          const std::string& message_part) {
  util::Status results[] = {client.PublishPostGISLayer("roads", "EPSG:4326"),
                            client.RecalculateBounds("roads"), client.DeleteLayer("roads")};
  for (const auto& st : results) {
    ASSERT_FALSE(st.ok());
    const std::string& msg = st.error().message();
    EXPECT_NE(msg.find(message_part), std::string::npos) << msg;
    EXPECT_EQ(msg.find("urlsecret"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(test::kGeoServerPassword), std::string::npos) << msg;
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(GeoServerTest, UnreachableServerFailsWithoutLogLineOrPassword) {
  Config cfg = Cfg();
  cfg.URL = "http://admin:urlsecret@127.0.0.1:" + std::to_string(test::FreePort()) + "/geoserver";
  Client client = MakeClient(cfg);
  util::Status st = client.RecalculateBounds("roads");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("PUT http://127.0.0.1:", 0), 0u) << st.error().message();
  ExpectAllFailQuietly(client, Lines(), "onnect");
}

TEST_F(GeoServerTest, RedirectToUnreachableServerIsATransportFailure) {
  const std::string location = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/gs";
  server_.SetHandler([&](const test::RecordedRequest&) {
    return test::ScriptedReply{.status = "307 Temporary Redirect",
                               .headers = {{"Location", location}}};
  });
  ExpectAllFailQuietly(MakeClient(Cfg()), Lines(), "onnect");
}

TEST_F(GeoServerTest, UrlThatDoesNotParseOrIsNotHttpFailsBeforeSending) {
  struct Case {
    std::string url, workspace, message_part;
  };
  const Case cases[] = {
      {server_.BaseURL(), "w\ts", "invalid URL"},  // raw in the publish URL; escaped elsewhere
      {"http://admin:urlsecret@[::1" + server_.BaseURL(), "ws", "invalid URL"},
      {"ftp://admin:urlsecret@127.0.0.1:" + std::to_string(server_.port()), "ws", "ftp"},
  };
  for (const auto& c : cases) {
    Config cfg = Cfg();
    cfg.URL = c.url;
    cfg.Workspace = c.workspace;
    Client client = MakeClient(cfg);
    if (c.workspace == "ws") {
      ExpectAllFailQuietly(client, Lines(), c.message_part);
    } else {
      util::Status st = client.PublishPostGISLayer("roads", "EPSG:4326");
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), "invalid URL: Bad path");
    }
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(GeoServerTest, SlowServerHitsTheTimeLimitWithoutLogLine) {
  server_.Enqueue({.status = "201 Created", .delay = std::chrono::seconds(5)});
  Client client = MakeClient(Cfg(), milliseconds(300));
  auto start = Clock::now();
  util::Status st = client.PublishPostGISLayer("roads", "EPSG:4326");
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("timed out"), std::string::npos) << st.error().message();
  EXPECT_GE(elapsed, milliseconds(250));
  EXPECT_LT(elapsed, milliseconds(2000));
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(server_.RequestCount(), 1u);  // no recalculation after a failed publish
}

// Once the status has arrived, running out of time while reading the body only cuts it short.
TEST_F(GeoServerTest, BodyCutShortByTheTimeLimitStillCounts) {
  server_.Enqueue(
      {.status = "403 Forbidden", .headers = {{"Content-Length", "100"}}, .body = " partial "});
  util::Status st = MakeClient(Cfg(), milliseconds(300)).DeleteLayer("roads");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "geoserver delete failed: 403 Forbidden: partial");
  EXPECT_EQ(Lines(), std::vector<std::string>{"GeoServer delete failed: 403 Forbidden: partial"});
}

TEST_F(GeoServerTest, ConfiguredCredentialsWinOverUserinfoInTheUrl) {
  Config cfg = Cfg();
  cfg.URL = "http://bob:urlsecret@127.0.0.1:" + std::to_string(server_.port());
  ASSERT_TRUE(MakeClient(cfg).RecalculateBounds("roads").ok());
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Authorization"), "Basic YWRtaW46cGE6c3MgdzByZA==");
}

TEST_F(GeoServerTest, OneClientServesManyThreadsAndReusesConnections) {
  Client client = MakeClient(Cfg());
  ASSERT_TRUE(client.PublishPostGISLayer("first", "EPSG:4326").ok());
  ASSERT_TRUE(client.DeleteLayer("first").ok());
  EXPECT_EQ(server_.ConnectionCount(), 1u);  // four requests, one after another, one connection

  server_.SetHandler([](const test::RecordedRequest&) {
    return test::ScriptedReply{.status = "201 Created", .delay = milliseconds(20)};
  });
  constexpr int kThreads = 12;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ok[i] = client.PublishPostGISLayer("layer" + std::to_string(i), "EPSG:4326").ok();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(kThreads, 1));
  EXPECT_EQ(server_.RequestCount(), 4u + 2 * kThreads);
  EXPECT_EQ(Lines().size(), 4u + 2 * kThreads);
  for (int i = 0; i < kThreads; ++i) {
    auto lines = Lines();
    std::string layer = "layer" + std::to_string(i);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GeoServer publish OK: " + layer), 1);
  }
}

}  // namespace
}  // namespace geodock::geoserver
