// The whole service over HTTP: the real binary against PostGIS and a fake GeoServer.
#include <gtest/gtest.h>

#include "support/database_probe.hpp"
#include "support/environment.hpp"
#include "support/fake_http_server.hpp"
#include "support/geojson.hpp"
#include "support/http_client.hpp"
#include "support/loopback.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

// Starts the service binary against a real database and a fake GeoServer, sends it HTTP requests,
// and checks the outcome in four places: the reply, the rows and columns in the database, the
// service's log, and the requests the fake recorded. The fixture builds a new probe, fake and
// service process for each test, but the database outlives them, so tests drop their layers by
// name before relying on their contents. The fake's handler has to be in place before the service
// starts. Most tests run a table of requests in order through one service, so log and recorded
// requests pile up within a test.
class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = DatabaseURL();
    ASSERT_FALSE(url_.empty());
    db_ = std::make_unique<DatabaseProbe>(url_);
    geoserver_.SetHandler([](const RecordedRequest& r) {
      return ScriptedReply{.status = r.method == "POST" ? "201 Created" : "200 OK"};
    });
    Start(geoserver_.BaseURL());
  }

  // Runs with a known default SRID of 4326, which the SRID cases fall back to, and a recognisable
  // GeoServer password, which the log is searched for. Called again with another URL to swap
  // GeoServer under the same database.
  void Start(const std::string& geoserver_url) {
    svc_ = StartService(url_, {{"DEFAULT_SRID", "4326"},
                               {"GEOSERVER_URL", geoserver_url},
                               {"GEOSERVER_USER", "admin"},
                               {"GEOSERVER_PASSWORD", "s3cret"},
                               {"GEOSERVER_WORKSPACE", "ws"},
                               {"GEOSERVER_DATASTORE", "ds"}});
  }

  HttpReply Call(std::string_view method, std::string_view target, std::string_view body = {},
                 const Headers& headers = {}) {
    auto reply = Request(svc_->port(), method, target, body, headers);
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. After a
    // lost connection the caller gets a default reply and the test goes on.
    EXPECT_TRUE(reply.has_value()) << method << " " << target;
    return reply.value_or(HttpReply{});
  }

  // The SRS of every publish request GeoServer received.
  std::vector<std::string> PublishedSRS() {
    std::vector<std::string> out;
    for (const auto& r : geoserver_.Requests()) {
      if (r.method != "POST") continue;
      size_t a = r.body.find("<srs>"), b = r.body.find("</srs>");
      // Skips the five characters of the opening tag. For "<srs>EPSG:4326</srs>" a is 0 and b is
      // 14, so the length is 14 - 0 - 5 = 9, which is "EPSG:4326". Every POST body must carry both
      // tags.
      out.push_back(r.body.substr(a + 5, b - a - 5));
    }
    return out;
  }

  std::string url_;
  std::unique_ptr<DatabaseProbe> db_;
  FakeHttpServer geoserver_;
  // Declared last, so it is destroyed first, while the fake GeoServer and the probe still exist.
  std::unique_ptr<ServiceProcess> svc_;
};

// The steps build on each other and must keep their order. Creating the layer twice, the second
// time with a trailing slash, answers 201 both times. The uploads then store rows a, b and 1234567
// (this feature has no "code", so its own id is used) and c; the PUT changes a and the DELETE
// removes b.
TEST_F(EndpointsTest, EveryRouteSucceeds) {
  db_->Drop("E2E Roads");
  struct Step {
    std::string method, target, body;
    Headers headers;
    int status;
    std::string reply;
  } steps[] = {
      {"POST", "/layers/E2E%20Roads", "", {}, 201, R"({"layer":"E2E Roads"})"},
      {"POST", "/layers/E2E%20Roads/", "", {}, 201, R"({"layer":"E2E Roads"})"},
      {"POST",
       "/layers/E2E%20Roads/features",
       JSONBody(FeatureCollection({Feature(Point(1, 2), R"({"code":"a","n":1})"),
                                   Feature(Point(3, 4), R"({"code":"b","n":2.5})"),
                                   Feature(Point(5, 6), "", R"("id":1234567)")}),
                "code"),
       {{"Content-Type", "application/geo+json"}},
       200,
       R"({"mode":"json","upserted":3})"},
      {"POST", "/layers/E2E%20Roads/features",
       MultipartBody(FeatureCollection({Feature(Point(7, 8), R"({"code":"c","flag":true})")}),
                     {{"idField", "code"}}),
       MultipartHeaders(), 200, R"({"mode":"multipart-stream","upserted":1})"},
      {"PUT",
       "/layers/E2E%20Roads/features/a",
       R"({"id":8,"properties":{"n":9}})",
       {},
       200,
       R"({"id":"a","upserted":true})"},
      {"DELETE", "/layers/E2E%20Roads/features/b", "", {}, 200, R"({"deleted":"b"})"},
      {"GET", "/healthz", "", {}, 200, R"({"ok":true})"},
  };
  for (const auto& s : steps) {
    HttpReply reply = Call(s.method, s.target, s.body, s.headers);
    EXPECT_EQ(reply.status, s.status) << s.method << " " << s.target << " " << reply.body;
    // The whole body is compared, including the newline that ends each JSON reply.
    EXPECT_EQ(reply.body, s.reply + "\n") << s.method << " " << s.target;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  }
  // Of the four uploaded rows only b is gone, and the PUT added none.
  EXPECT_EQ(db_->Scalar("SELECT string_agg(id, ',' ORDER BY id) FROM \"E2E Roads\""),
            "1234567,a,c");
  // PUT kept the stored geometry and wrote row "a", not the body's id 8.
  EXPECT_EQ(db_->Scalar("SELECT ST_AsText(geom) || ' ' || n FROM \"E2E Roads\" WHERE id = 'a'"),
            "POINT(1 2) 9");
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM \"E2E Roads\" WHERE id = '8'"), "0");

  HttpReply dropped = Call("DELETE", "/layers/E2E%20Roads");
  EXPECT_EQ(dropped.body, "{\"deleted\":\"E2E Roads\"}\n");
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'E2E Roads'"), "0");
  std::string log = svc_->Stderr();
  EXPECT_NE(log.find("Upload features OK: E2E Roads"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  // Creations and uploads published; the PUT recalculated; the drop deleted twice.
  int posts = 0, puts = 0, deletes = 0;
  for (const auto& r : geoserver_.Requests()) {
    posts += r.method == "POST";
    puts += r.method == "PUT";
    deletes += r.method == "DELETE";
  }
  // Two creations and two uploads make four.
  EXPECT_EQ(posts, 4);
  EXPECT_EQ(puts, 5);
  EXPECT_EQ(deletes, 2);
}

TEST_F(EndpointsTest, ErrorReplies) {
  db_->Drop("e2e_err");
  // The layer must exist, so that "feature not found" below is about the row and not the table.
  // The last case uses a table that does not exist and gets the database's own error instead.
  ASSERT_EQ(Call("POST", "/layers/e2e_err").status, 201);
  // Longer than a table name can be: it would write into the table of its first 63 bytes.
  const std::string too_long = "/layers/" + std::string(63, 'a') + "bbb";
  // Each case is refused on its own, so their order does not matter. "Multipart/Form-Data" in
  // mixed case is not taken as multipart: the body is parsed as JSON and fails there. A PUT
  // without geometry cannot create a row, hence "feature not found" for an unknown id.
  struct Case {
    std::string method, target, body;
    Headers headers;
    std::string error;  // as it stands inside the JSON reply
  } cases[] = {
      {"POST", "/layers/%21%21", "", {}, "invalid layer name"},
      {"POST", "/layers//features", "{}", {}, "invalid layer name"},
      {"POST", too_long, "", {}, "invalid layer name"},
      {"DELETE", too_long, "", {}, "invalid layer name"},
      {"POST", too_long + "/features", FeatureCollection({}), {}, "invalid layer name"},
      {"PUT", too_long + "/features/1", R"({"properties":{}})", {}, "invalid layer name"},
      {"DELETE", too_long + "/features/1", "", {}, "invalid layer name"},
      {"POST", "/layers/e2e_err/features", "{not json", {}, "invalid json"},
      {"POST", "/layers/e2e_err/features", "", {}, "invalid json"},
      {"POST",
       "/layers/e2e_err/features",
       FeatureCollection({}),
       {},
       "geojson.type must be FeatureCollection"},
      {"POST",
       "/layers/e2e_err/features",
       R"({"idField":5,"geojson":)" + FeatureCollection({}) + "}",
       {},
       "invalid json"},
      {"POST",
       "/layers/e2e_err/features",
       MultipartBody(FeatureCollection({})),
       {{"Content-Type", "Multipart/Form-Data; boundary=" + kBoundary}},
       "invalid json"},
      {"POST",
       "/layers/e2e_err/features",
       "x",
       {{"Content-Type", "multipart/form-data"}},
       "invalid multipart form"},
      {"POST", "/layers/e2e_err/features", "--" + kBoundary + "\r\ntruncated", MultipartHeaders(),
       "invalid multipart form"},
      {"POST", "/layers/e2e_err/features", MultipartBody("{}", {{"idField", "x"}}, "upload"),
       MultipartHeaders(), "missing file field (name: file)"},
      {"PUT", "/layers/e2e_err/features/%20", R"({"properties":{}})", {}, "missing id"},
      {"PUT", "/layers/e2e_err/features/nope", R"({"properties":{}})", {}, "feature not found"},
      {"PUT", "/layers/e2e_err/features/x", "[1]", {}, "invalid json"},
      {"DELETE", "/layers/e2e_err/features/%20", "", {}, "missing id"},
      {"DELETE",
       "/layers/no_such_e2e_table/features/1",
       "",
       {},
       R"(ERROR: relation \"no_such_e2e_table\" does not exist (SQLSTATE 42P01))"},
  };
  for (const auto& c : cases) {
    HttpReply reply = Call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, 400) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}\n") << c.method << " " << c.target;
  }
  EXPECT_EQ(svc_->Stderr().find("Upload features failed"), std::string::npos)
      << "failed JSON uploads and form errors log nothing";
}

TEST_F(EndpointsTest, FailingThirdFeatureLeavesNothing) {
  db_->Drop("e2e_fail");
  // The first two features are valid and bring the new columns a and b; the third has no geometry.
  // The failure thus comes after there is something to undo.
  std::string file =
      FeatureCollection({Feature(Point(1, 1), R"({"a":1})"), Feature(Point(2, 2), R"({"b":"x"})"),
                         R"({"type":"Feature","properties":{"c":true}})"});
  HttpReply reply = Call("POST", "/layers/e2e_fail/features",
                         MultipartBody(file, {{"idField", "code"}}), MultipartHeaders());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"error\":\"feature missing geometry\"}\n");
  EXPECT_NE(svc_->Stderr().find("Upload features failed: feature missing geometry"),
            std::string::npos);
  // The count needs an existing table, so the table itself outlasts the failed upload while its
  // rows do not.
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM e2e_fail"), "0");
  EXPECT_EQ(
      db_->Scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'e2e_fail'"),
      "2")
      << "only id and geom remain";
  EXPECT_TRUE(PublishedSRS().empty()) << "a failed upload does not reach GeoServer";
}

// A streamed file with more distinct keys than a table has columns answers 400 with the
// server's words as soon as the limit is reached, and writes nothing.
TEST_F(EndpointsTest, MoreKeysThanATableHoldsAnswer400) {
  db_->Drop("e2e_wide");
  std::vector<std::string> features;
  // With id and geom taking two of the 1600 columns, key0 to key1597 fit and key1598 is the first
  // one too many.
  for (int i = 0; i < 1700; ++i) {
    features.push_back(Feature(Point(i, 0), "{\"key" + std::to_string(i) + "\":\"v\"}"));
  }
  HttpReply reply = Call("POST", "/layers/e2e_wide/features",
                         MultipartBody(FeatureCollection(features)), MultipartHeaders());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body,
            "{\"error\":\"ERROR: tables can have at most 1600 columns (SQLSTATE 54011)\"}\n");
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM e2e_wide"), "0");
  // The key columns added before the limit was hit are undone along with the rows.
  EXPECT_EQ(
      db_->Scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'e2e_wide'"),
      "2");
}

// For an upload as multipart the query wins over the form field (2154 over 3857), but for a
// creation the urlencoded body wins over the query (3857 over 2154). A JSON upload ignores the
// query. Values such as 0, 38.57, "abc" or an empty one give the default 4326, while a plus sign
// or surrounding spaces are accepted.
TEST_F(EndpointsTest, SRIDPrecedenceReachesGeoServer) {
  struct Case {
    std::string target, body;
    Headers headers;
    std::string srs;
  } cases[] = {
      {"/layers/e2e_srid?srid=3857", "", {}, "EPSG:3857"},
      {"/layers/e2e_srid?srid=%2B3857", "", {}, "EPSG:3857"},
      {"/layers/e2e_srid?srid=%203857%20", "", {}, "EPSG:3857"},
      {"/layers/e2e_srid?srid=0", "", {}, "EPSG:4326"},
      {"/layers/e2e_srid?srid=-4326", "", {}, "EPSG:4326"},
      {"/layers/e2e_srid?srid=38.57", "", {}, "EPSG:4326"},
      {"/layers/e2e_srid?srid=", "", {}, "EPSG:4326"},
      {"/layers/e2e_srid?srid=2154",
       "srid=3857",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "EPSG:3857"},
      {"/layers/e2e_srid/features",
       MultipartBody(FeatureCollection({Feature(Point(1, 1), R"({"code":"x"})")}),
                     {{"srid", "3857"}, {"idField", "code"}}),
       MultipartHeaders(), "EPSG:3857"},
      {"/layers/e2e_srid/features", MultipartBody(FeatureCollection({}), {{"srid", "abc"}}),
       MultipartHeaders(), "EPSG:4326"},
      {"/layers/e2e_srid/features?srid=2154",
       MultipartBody(FeatureCollection({}), {{"srid", "3857"}}), MultipartHeaders(), "EPSG:2154"},
      {"/layers/e2e_srid/features?srid=2154", JSONBody(FeatureCollection({})), {}, "EPSG:4326"},
  };
  for (const auto& c : cases) {
    // The cases share one layer and the fake keeps all requests, so each case is judged by the one
    // publish it adds. The layer is not dropped in between, which shows that the SRS follows the
    // request and not the layer's first creation.
    size_t before = PublishedSRS().size();
    HttpReply reply = Call("POST", c.target, c.body, c.headers);
    EXPECT_LT(reply.status, 300) << c.target << " " << reply.body;
    auto srs = PublishedSRS();
    // Fatal, since without a new entry back() would read an earlier case's SRS or an empty vector.
    ASSERT_EQ(srs.size(), before + 1) << c.target;
    EXPECT_EQ(srs.back(), c.srs) << c.target;
  }
  db_->Drop("e2e_srid");
}

TEST_F(EndpointsTest, GeoServerFailuresDoNotChangeReplies) {
  db_->Drop("e2e_gs");
  // Replaces the handler from SetUp while the service runs, so every GeoServer call now fails.
  geoserver_.SetHandler([](const RecordedRequest&) {
    return ScriptedReply{.status = "500 Internal Server Error", .body = "boom"};
  });
  EXPECT_EQ(Call("POST", "/layers/e2e_gs").body, "{\"layer\":\"e2e_gs\"}\n");
  EXPECT_EQ(Call("POST", "/layers/e2e_gs/features",
                 JSONBody(FeatureCollection({Feature(Point(1, 1), "{}")})))
                .body,
            "{\"mode\":\"json\",\"upserted\":1}\n");
  // The log line carries both the status and the body GeoServer sent.
  EXPECT_NE(svc_->Stderr().find("GeoServer publish failed: 500 Internal Server Error: boom"),
            std::string::npos);

  // Unreachable GeoServer: the same replies, nothing logged about it.
  svc_.reset();
  Start("http://127.0.0.1:" + std::to_string(FreePort()));
  EXPECT_EQ(Call("POST", "/layers/e2e_gs").status, 201);
  // No row p exists yet: a PUT that brings a geometry inserts it.
  EXPECT_EQ(Call("PUT", "/layers/e2e_gs/features/p", R"({"geometry":)" + Point(1, 1) + "}").body,
            "{\"id\":\"p\",\"upserted\":true}\n");
  EXPECT_EQ(Call("DELETE", "/layers/e2e_gs").status, 200);
  EXPECT_EQ(svc_->Stderr().find("GeoServer"), std::string::npos) << svc_->Stderr();
}

}  // namespace
}  // namespace geodock::test
