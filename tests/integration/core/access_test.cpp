// Bearer tokens on the real service: which requests to the data-changing routes pass, that a
// refused one changes nothing, that routing answers come first, that tokens stay out of the logs,
// and that the body of a refused request is never taken for a request of its own.
#include <gtest/gtest.h>

#include "support/database_probe.hpp"
#include "support/environment.hpp"
#include "support/geojson.hpp"
#include "support/http_client.hpp"
#include "support/scratch_file.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;

const std::string kWriteToken = "w-7f3a9c-write";
const std::string kReadToken = "r-91c2e4-read";
const std::string kUnauthorizedBody = "{\"error\":\"missing or invalid bearer token\"}\n";

struct Route {
  std::string method, target, body;
  Headers headers;
  int ok_status;
};

// Every data-changing route on `layer`, in an order that succeeds when run with access, each
// route twice over. (DELETE of an /ogc item answers 404 the second time; RouteTableTest holds
// its guard.)
std::vector<Route> WriteRoutes(const std::string& layer) {
  std::string base = "/layers/" + layer;
  std::string items = "/ogc/collections/" + layer + "/items";
  return {
      {"POST", base, "", {}, 201},
      {"POST", base + "/", "", {}, 201},
      {"POST",
       base + "/features",
       JSONBody(FeatureCollection({Feature(Point(9, 9), R"({"code":"a"})")}), "code"),
       {},
       200},
      {"POST", base + "/features",
       MultipartBody(FeatureCollection({Feature(Point(8, 8), R"({"code":"b"})")}),
                     {{"idField", "code"}}),
       MultipartHeaders(), 200},
      {"PUT", base + "/features/a", R"({"properties":{"n":99}})", {}, 200},
      {"DELETE", base + "/features/a", "", {}, 200},
      {"POST", items, R"({"type":"Feature","id":"o","geometry":)" + Point(7, 7) + "}", {}, 201},
      {"PUT", items + "/o", R"({"type":"Feature","geometry":)" + Point(6, 6) + "}", {}, 204},
      {"PATCH", items + "/o", R"({"properties":{"n":5}})", {}, 204},
      {"DELETE", base + "/", "", {}, 200},
      {"DELETE", base, "", {}, 200},
  };
}

HttpReply Send(const ServiceProcess& svc, const Route& route, const std::string& authorization) {
  Headers headers = route.headers;
  if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
  auto reply = Request(svc.port(), route.method, route.target, route.body, headers);
  EXPECT_TRUE(reply.has_value()) << route.method << " " << route.target;
  return reply.value_or(HttpReply{});
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = DatabaseURL();
    ASSERT_FALSE(url_.empty());
    db_ = std::make_unique<DatabaseProbe>(url_);
    // The write token comes from a file as container secrets provide it, with a line feed.
    svc_ =
        StartService(url_, {{"WRITE_TOKEN_FILE", token_file_.path()}, {"READ_TOKEN", kReadToken}});
  }

  std::string url_;
  ScratchFile token_file_{kWriteToken + "\n"};
  std::unique_ptr<DatabaseProbe> db_;
  std::unique_ptr<ServiceProcess> svc_;
};

TEST_F(AccessTest, WriteRoutesNeedTheWriteToken) {
  db_->Drop("acc_keep");
  db_->Drop("acc_new");
  ASSERT_TRUE(
      db_->Exec("CREATE TABLE acc_keep (id text PRIMARY KEY, geom geometry, n integer);"
                "INSERT INTO acc_keep VALUES ('a', 'SRID=4326;POINT(1 2)', 1), ('b', NULL, 2)"));
  const std::string kept_rows =
      "SELECT string_agg(id || ' ' || coalesce(ST_AsText(geom), '-') || "
      "' ' || n, ',' ORDER BY id) FROM acc_keep";
  const std::string before = db_->Scalar(kept_rows);

  const std::string refused[] = {
      "",
      "Bearer wrong",
      "Bearer " + kReadToken,
      "Bearer " + kWriteToken + "x",
      "Bearer " + kWriteToken.substr(0, kWriteToken.size() - 1),
      "Basic " + kWriteToken,
      "Bearer" + kWriteToken,
      "Bearer\t" + kWriteToken,
      kWriteToken,
  };
  for (const std::string layer : {"acc_keep", "acc_new"}) {
    for (const auto& route : WriteRoutes(layer)) {
      for (const auto& authorization : refused) {
        HttpReply reply = Send(*svc_, route, authorization);
        std::string what = route.method + " " + route.target + " [" + authorization + "]";
        EXPECT_EQ(reply.status, 401) << what << " " << reply.body;
        EXPECT_EQ(reply.HeaderValues("WWW-Authenticate"), std::vector<std::string>{"Bearer"})
            << what;
        EXPECT_EQ(reply.Header("Content-Type"), "application/json") << what;
        EXPECT_EQ(reply.body, kUnauthorizedBody) << what;
      }
    }
  }
  EXPECT_EQ(db_->Scalar(kept_rows), before) << "a refused request changes nothing";
  EXPECT_EQ(db_->Rows("acc_new"), -1) << "a refused request creates nothing";

  for (const std::string scheme : {"Bearer ", "bearer   "}) {
    for (const auto& route : WriteRoutes("acc_new")) {
      HttpReply reply = Send(*svc_, route, scheme + kWriteToken);
      EXPECT_EQ(reply.status, route.ok_status)
          << scheme << route.method << " " << route.target << " " << reply.body;
    }
  }

  // The request log shows the refusals, and neither token appears in any log.
  std::string out = svc_->Stdout(), err = svc_->Stderr();
  EXPECT_NE(out.find("/layers/acc_keep HTTP/1.1\" from 127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find(" - 401 44B in "), std::string::npos) << out;
  for (const std::string& secret : {kWriteToken, kReadToken}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
  }
  db_->Drop("acc_keep");
}

// Every read route needs the read or the write token; the liveness route stays open.
TEST_F(AccessTest, ReadRoutesNeedTheReadOrWriteToken) {
  db_->Drop("acc_read");
  ASSERT_TRUE(
      db_->Exec("CREATE TABLE acc_read (id text PRIMARY KEY, geom geometry NOT NULL);"
                "INSERT INTO acc_read VALUES ('r1', ST_SetSRID('POINT(1 2)'::geometry, 4326))"));
  const std::string reads[] = {"/ogc",
                               "/ogc/",
                               "/ogc/conformance",
                               "/ogc/api",
                               "/ogc/collections",
                               "/ogc/collections/acc_read",
                               "/ogc/collections/acc_read/schema",
                               "/ogc/collections/acc_read/items",
                               "/ogc/collections/acc_read/items/r1",
                               "/metrics"};
  for (const auto& target : reads) {
    Route route{"GET", target, "", {}, 200};
    const std::string refusals[] = {"", "Bearer wrong", "Bearer " + kReadToken + "x"};
    for (const auto& refused : refusals) {
      HttpReply reply = Send(*svc_, route, refused);
      EXPECT_EQ(reply.status, 401) << target << " with '" << refused << "'";
      EXPECT_EQ(reply.body, kUnauthorizedBody) << target;
    }
    for (const auto& token : {kReadToken, kWriteToken}) {
      EXPECT_EQ(Send(*svc_, route, "Bearer " + token).status, 200) << target << " " << token;
    }
  }
  EXPECT_EQ(Send(*svc_, {"GET", "/healthz", "", {}, 200}, "").status, 200);
  EXPECT_EQ(Send(*svc_, {"GET", "/readyz", "", {}, 200}, "").status, 200);
  db_->Drop("acc_read");
}

TEST_F(AccessTest, WithoutTokensEveryWriteIsOpen) {
  auto open = StartService(url_);
  db_->Drop("acc_open");
  for (const auto& route : WriteRoutes("acc_open")) {
    for (const std::string authorization : {"", "Bearer anything"}) {
      HttpReply reply = Send(*open, route, authorization);
      EXPECT_EQ(reply.status, route.ok_status)
          << route.method << " " << route.target << " [" << authorization << "]";
      EXPECT_TRUE(reply.Header("WWW-Authenticate").empty());
    }
  }
}

TEST_F(AccessTest, RoutingAnswersComeFirstAndStayTheSame) {
  auto open = StartService(url_);
  const Route routing[] = {
      {"GET", "/layers/acc_route", "", {}, 405},
      {"GET", "/layers/acc_route/features", "", {}, 405},
      {"PATCH", "/layers/acc_route/features/1", "{}", {}, 405},
      {"BREW", "/layers/acc_route", "", {}, 405},
      {"POST", "/layers", "", {}, 404},
      {"DELETE", "/layers/acc_route/features/1/more", "", {}, 404},
      {"GET", "/nope", "", {}, 404},
  };
  for (const auto& route : routing) {
    std::string what = route.method + " " + route.target;
    HttpReply guarded = Send(*svc_, route, "");
    HttpReply plain = Send(*open, route, "");
    EXPECT_EQ(guarded.status, route.ok_status) << what;
    EXPECT_EQ(guarded.status_line, plain.status_line) << what;
    EXPECT_EQ(guarded.body, plain.body) << what;
    auto without_date = [](HttpReply r) {
      std::erase_if(r.headers, [](const auto& h) { return h.first == "Date"; });
      return r.headers;
    };
    EXPECT_EQ(without_date(guarded), without_date(plain)) << what;
  }
}

// A refused request's body is never read. The connection then closes after the 401, so those
// bytes are never taken for the next request, whether the body came whole, was larger than the
// buffers on the way, or was held back until the client heard "100 Continue".
TEST_F(AccessTest, RefusedBodyIsNeverReadAsARequest) {
  const std::string smuggled =
      "DELETE /layers/acc_body HTTP/1.1\r\nHost: x\r\nAuthorization: "
      "Bearer " +
      kWriteToken + "\r\n\r\n";
  struct Case {
    std::string name;
    std::string extra_headers;
    std::string body;  // what is sent before the reply is read
    size_t declared;   // Content-Length
  } cases[] = {
      {"whole body", "", smuggled, smuggled.size()},
      {"large body", "", smuggled + std::string(8 << 20, 'x'), smuggled.size() + (8 << 20)},
      {"expect continue", "Expect: 100-continue\r\n", "", smuggled.size()},
  };
  db_->Drop("acc_body");
  ASSERT_TRUE(db_->Exec("CREATE TABLE acc_body (id text PRIMARY KEY, geom geometry)"));
  for (const auto& c : cases) {
    Connection conn(svc_->port());
    ASSERT_TRUE(conn.ok());
    std::string head = "POST /layers/acc_body/features HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       c.extra_headers + "Content-Length: " + std::to_string(c.declared) +
                       "\r\n\r\n";
    ASSERT_TRUE(conn.Send(head)) << c.name;
    // A large body fills the socket buffers: the service replies and closes before it is sent
    // whole, so a failed send is expected there.
    (void)conn.Send(c.body);
    auto reply = conn.ReadReply(10s);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, 401) << c.name;
    EXPECT_EQ(reply->Header("Connection"), "close") << c.name;
    EXPECT_EQ(reply->body, kUnauthorizedBody) << c.name;
    EXPECT_TRUE(conn.WaitClosed(10s)) << c.name;
    EXPECT_FALSE(conn.ReadReply(100ms).has_value()) << c.name << ": a second reply";
  }
  EXPECT_EQ(db_->Rows("acc_body"), 0) << "the table is still there and empty";
  EXPECT_TRUE(Answers(*svc_));
  db_->Drop("acc_body");
}

}  // namespace
}  // namespace geodock::test
