// How the client reads GeoServer's answers: which statuses succeed, what is logged and returned.
#include <gtest/gtest.h>

#include "support/geoserver_fixture.hpp"

namespace geodock::geoserver {
namespace {

using test::GeoServerTest;

using LogLines = std::vector<std::string>;

TEST_F(GeoServerTest, PublishStatusDecidesOutcomeAndWhetherBoundsAreRecalculated) {
  struct Case {
    std::string status, body;
    std::string want_error;  // empty: success, followed by a recalculation
  };
  const Case cases[] = {
      {"200 OK", "", ""},
      {"201 Created", "roads", ""},
      {"409 Conflict", "anything at all", ""},
      {"500 Internal Server Error", "\n  Resource named 'roads' already exists in store\r\n", ""},
      {"500 Internal Server Error", "Already Exists",
       "geoserver publish failed: 500 Internal Server Error: Already Exists"},
      {"403 Forbidden", "\n\t no access  \n", "geoserver publish failed: 403 Forbidden: no access"},
      {"400 Not What  You Expected", "bad\nrequest",
       "geoserver publish failed: 400 Not What  You Expected: bad\nrequest"},
      {"502", "", "geoserver publish failed: 502: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::FakeHttpServer server;
    server.Enqueue({.status = c.status, .body = c.body});
    Config cfg = Cfg();
    cfg.URL = server.BaseURL();
    size_t lines_before = Lines().size();
    util::Status st = MakeClient(cfg).PublishPostGISLayer("roads", "EPSG:4326");
    LogLines lines = Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));
    if (c.want_error.empty()) {
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(server.RequestCount(), 2u);
      EXPECT_EQ(lines,
                (LogLines{"GeoServer publish OK: roads", "GeoServer bbox recalculated OK: roads"}));
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.want_error);
      EXPECT_EQ(server.RequestCount(), 1u);
      // The log line carries the same two values as the error.
      EXPECT_EQ(lines, (LogLines{"GeoServer" + c.want_error.substr(9)}));
    }
  }
}

TEST_F(GeoServerTest, FailedRecalculationIsLoggedButDoesNotFailThePublish) {
  server_.Enqueue({.status = "201 Created"});
  server_.Enqueue({.status = "404 Not Found", .body = " No such feature type: roads \n"});
  server_.Enqueue({.status = "500 Server Error", .body = "boom"});
  Client client = MakeClient(Cfg());

  EXPECT_TRUE(client.PublishPostGISLayer("roads", "EPSG:4326").ok());
  util::Status direct = client.RecalculateBounds("roads");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message(),
            "geoserver bbox recalculation failed: 500 Server Error: boom");
  EXPECT_EQ(Lines(), (LogLines{"GeoServer publish OK: roads",
                               "GeoServer bbox recalculation failed: 404 Not Found: "
                               "No such feature type: roads",
                               "GeoServer bbox recalculation failed: 500 Server Error: boom"}));
}

TEST_F(GeoServerTest, DeleteGoesOnAfterNotFoundAndStopsAtAnyOtherFailure) {
  struct Case {
    std::vector<test::ScriptedReply> replies;
    size_t want_requests;
    std::string want_error;
    LogLines want_lines;
  };
  const Case cases[] = {
      {{{.status = "404 Not Found"}, {.status = "202 Accepted"}},
       2,
       "",
       {"GeoServer delete OK: my roads", "GeoServer delete OK: my roads"}},
      {{{.status = "403 Forbidden", .body = "  denied\n"}},
       1,
       "geoserver delete failed: 403 Forbidden: denied",
       {"GeoServer delete failed: 403 Forbidden: denied"}},
      {{{.status = "200 OK"}, {.status = "500 Internal Server Error", .body = "in use"}},
       2,
       "geoserver delete failed: 500 Internal Server Error: in use",
       {"GeoServer delete OK: my roads",
        "GeoServer delete failed: 500 Internal Server Error: in use"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies[0].status);
    test::FakeHttpServer server;
    for (const auto& r : c.replies) server.Enqueue(r);
    Config cfg = Cfg();
    cfg.URL = server.BaseURL();
    size_t lines_before = Lines().size();
    util::Status st = MakeClient(cfg).DeleteLayer("my roads");
    EXPECT_EQ(server.RequestCount(), c.want_requests);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.want_error);
    LogLines lines = Lines();
    EXPECT_EQ(LogLines(lines.begin() + static_cast<long>(lines_before), lines.end()), c.want_lines);
  }
}

// Redirects are followed with method, body and credentials; the rules see the final reply.
TEST_F(GeoServerTest, RedirectsAreFollowedAndTheFinalReplyCounts) {
  server_.SetHandler([](const test::RecordedRequest& r) -> test::ScriptedReply {
    if (r.target.starts_with("/geoserver/")) {
      return {.status = "308 Permanent Redirect",
              .headers = {{"Location", "/gs" + r.target.substr(10)}}};
    }
    if (r.method == "POST") return {.status = "201 Created"};
    return {.status = "403 Forbidden", .body = "read only"};
  });
  Client client = MakeClient(Cfg());
  EXPECT_TRUE(client.PublishPostGISLayer("roads", "EPSG:4326").ok());

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method + " " + requests[1].target,
            "POST /gs/rest/workspaces/ws/datastores/store/featuretypes");
  EXPECT_EQ(requests[3].method + " " + requests[3].target,
            "PUT /gs/rest/workspaces/ws/datastores/store/featuretypes/roads"
            "?recalculate=nativebbox,latlonbbox");
  for (int i : {1, 3}) {
    EXPECT_EQ(requests[i].body, requests[i - 1].body);
    EXPECT_EQ(requests[i].Header("Authorization"), requests[0].Header("Authorization"));
  }
  EXPECT_EQ(Lines(), (LogLines{"GeoServer publish OK: roads",
                               "GeoServer bbox recalculation failed: 403 Forbidden: read only"}));
}

}  // namespace
}  // namespace geodock::geoserver
