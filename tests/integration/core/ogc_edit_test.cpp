// The edit routes of /ogc against the real service and PostGIS: an edit leaves the table the same
// edit through /layers leaves, merge patches and replacements change what they say, ETags guard
// against lost updates (two writers racing), and the documents say what is allowed.
#include <atomic>
#include <cctype>
#include <thread>

#include "json/writer.hpp"
#include "support/read_fixture.hpp"

namespace geodock::test {
namespace {

class OgcEditTest : public ReadTest {
 protected:
  HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                 const Headers& headers = {}) {
    auto reply = Request(svc_->port(), method, target, body, headers);
    EXPECT_TRUE(reply.has_value()) << method << " " << target;
    return reply.value_or(HttpReply{});
  }

  // A fresh layer made by the layer route.
  void NewLayer(const std::string& layer) {
    Exec("DROP TABLE IF EXISTS " + layer);
    EXPECT_EQ(Send("POST", "/layers/" + layer).status, 201);
  }

  // The table as stored: its columns with their types in order, then every row's text form (the
  // geometry as hex EWKB, so SRIDs and every bit of the coordinates count), in id order.
  std::string Snapshot(const std::string& layer) {
    std::string out = Column(
        "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' ORDER BY "
        "attnum) FROM pg_attribute WHERE attrelid = 'public." +
        layer + "'::regclass AND attnum > 0 AND NOT attisdropped")[0];
    for (const auto& row :
         Column("SELECT x::text FROM public." + layer + " x ORDER BY id COLLATE \"C\"")) {
      out += "\n" + row;
    }
    return out;
  }

  std::string Items(const std::string& layer) { return "/ogc/collections/" + layer + "/items"; }

  // The committed features of JSON uploads, as /metrics counts them.
  double UploadedFeatures() {
    const std::string name = "geodock_upload_features_total{mode=\"json\"} ";
    std::string scrape = Get("/metrics").body;
    size_t at = scrape.find("\n" + name);
    EXPECT_NE(at, std::string::npos) << scrape;
    return at == std::string::npos ? -1 : std::stod(scrape.substr(at + 1 + name.size()));
  }

  std::string ETag(const std::string& target) {
    HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 200) << target;
    return reply.Header("ETag");
  }
};

std::string Body(const std::string& geometry, const std::string& properties) {
  return R"({"type":"Feature","geometry":)" + geometry + R"(,"properties":)" + properties + "}";
}

// Each edit through /ogc and its counterpart through /layers, on two layers that start alike:
// after every step the two tables are the same, column types and row ids included.
TEST_F(OgcEditTest, EditsLeaveTheTablesTheLayersRoutesLeave) {
  NewLayer("ed_ogc");
  NewLayer("ed_layers");
  const std::string line = R"({"type":"LineString","coordinates":[[1.5,2.25],[3.125,4]]})";
  const std::string collection = FeatureCollection({
      Feature(Point(1, 2), R"({"name":"A","n":1})", R"("id":"a")"),
      Feature(Point(3, 4), R"({"name":"B","x":1.5})"),  // the id is the content hash
      Feature(line, R"({"obj":{"k":[1,2]},"flag":true})", R"("id":5)"),
  });
  const std::string lone = Feature(Point(8, 9), R"({"Name":"C"})");
  const std::string widening = Feature(Point(1, 2), R"({"n":2.5,"late":"t"})", R"("id":"a")");
  const std::string replacement =
      Body(Point(9, 9), R"({"name":"A2","n":3,"x":null,"obj":null,"flag":false,"late":"u"})");
  struct Side {
    std::string method, path, body;
    int status;
  };
  struct Case {
    std::string what;
    Side ogc, layers;
  } cases[] = {
      {"create a collection",
       {"POST", "", collection, 201},
       {"POST", "", JSONBody(collection), 200}},
      {"create one feature",
       {"POST", "", lone, 201},
       {"POST", "", JSONBody(FeatureCollection({lone})), 200}},
      {"create over an id, widening a column",
       {"POST", "", widening, 201},
       {"POST", "", JSONBody(FeatureCollection({widening})), 200}},
      {"replace", {"PUT", "/a", replacement, 204}, {"PUT", "/a", replacement, 200}},
      {"patch properties",
       {"PATCH", "/a", R"({"properties":{"name":"A3","n":7}})", 204},
       {"PUT", "/a", R"({"properties":{"name":"A3","n":7}})", 200}},
      {"patch the geometry",
       {"PATCH", "/a", R"({"geometry":)" + Point(4, 4) + "}", 204},
       {"PUT", "/a", R"({"geometry":)" + Point(4, 4) + "}", 200}},
      {"patch a new column",
       {"PATCH", "/5", R"({"properties":{"added":"z"}})", 204},
       {"PUT", "/5", R"({"properties":{"added":"z"}})", 200}},
      {"put a new item",
       {"PUT", "/new", Body(Point(0, 1), R"({"name":"N"})"), 201},
       {"PUT", "/new", Body(Point(0, 1), R"({"name":"N"})"), 200}},
      {"delete", {"DELETE", "/5", "", 204}, {"DELETE", "/5", "", 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply ogc = Send(c.ogc.method, Items("ed_ogc") + c.ogc.path, c.ogc.body);
    EXPECT_EQ(ogc.status, c.ogc.status) << ogc.body;
    HttpReply layers =
        Send(c.layers.method, "/layers/ed_layers/features" + c.layers.path, c.layers.body);
    EXPECT_EQ(layers.status, c.layers.status) << layers.body;
    EXPECT_EQ(Snapshot("ed_ogc"), Snapshot("ed_layers"));
  }
  EXPECT_EQ(Column("SELECT count(*) FROM ed_ogc")[0], "4");
}

// A merge patch sets, changes and removes properties and replaces the geometry; an untouched
// geometry stays exactly as stored, SRID included. A replacement leaves out what the body does.
TEST_F(OgcEditTest, PatchAndReplaceChangeWhatTheySay) {
  Exec("DROP TABLE IF EXISTS ed_merc");
  const std::string merc =
      R"({"type":"Point","coordinates":[1113194.9079327357,1118889.9748579594]})";
  Upload("ed_merc", {FeatureText("m", merc, R"({"a":1,"b":"x","j":{"k":1,"l":2},"c":true})")},
         3857);
  // A column of a type no upload makes: edits leave it as it is.
  Exec("ALTER TABLE ed_merc ADD COLUMN seen timestamptz DEFAULT '2024-05-01 12:00+00'");
  const std::string seen = "SELECT extract(epoch FROM seen)::bigint::text FROM ed_merc";
  const std::string stored_geom = "SELECT ST_AsEWKB(geom)::text FROM ed_merc WHERE id = 'm'";
  const std::string geom_before = Column(stored_geom)[0];
  const std::string props = "SELECT concat_ws('|', a, b, j, c) FROM ed_merc WHERE id = 'm'";

  HttpReply patched = Send("PATCH", Items("ed_merc") + "/m",
                           R"({"properties":{"a":null,"b":"y","j":{"l":null,"m":3},"d":2.5}})",
                           {{"Content-Type", "application/merge-patch+json"}});
  EXPECT_EQ(patched.status, 204) << patched.body;
  EXPECT_EQ(Column(props)[0], R"(y|{"k": 1, "m": 3}|t)");
  EXPECT_EQ(Column("SELECT d FROM ed_merc")[0], "2.5");
  EXPECT_EQ(Column(stored_geom)[0], geom_before);

  EXPECT_EQ(Send("PATCH", Items("ed_merc") + "/m", R"({"geometry":)" + Point(10, 10) + "}").status,
            204);
  EXPECT_EQ(Column("SELECT ST_AsText(geom) || ' ' || ST_SRID(geom) FROM ed_merc")[0],
            "POINT(10 10) 4326");

  EXPECT_EQ(Send("PUT", Items("ed_merc") + "/m", Body(Point(1, 1), R"({"b":"z"})")).status, 204);
  EXPECT_EQ(Column(props)[0], "z");
  EXPECT_EQ(Column(seen)[0], "1714564800");
  EXPECT_EQ(Column("SELECT count(*) FROM ed_merc WHERE d IS NULL AND c IS NULL")[0], "1");

  // What the store refuses answers 400 and changes nothing.
  const std::string before = Snapshot("ed_merc");
  struct Refused {
    std::string method, body, error;
  } refused[] = {
      {"PATCH", R"({"geometry":null})", "missing geometry"},
      {"PATCH", R"([{"op":"add"}])", "patch must be a JSON object"},
      {"PATCH", R"({"properties":[1]})", "properties must be an object, got array"},
      {"PATCH", "{", "invalid merge patch: unexpected EOF"},
      {"PUT", R"({"type":"Feature","properties":{}})", "missing geometry"},
      {"PUT", R"({"type":"Feature","geometry":{"type":"Nope"}})", ""},
  };
  for (const auto& r : refused) {
    HttpReply reply = Send(r.method, Items("ed_merc") + "/m", r.body);
    EXPECT_EQ(reply.status, 400) << r.body << ": " << reply.body;
    EXPECT_NE(reply.body.find(r.error), std::string::npos) << reply.body;
  }
  EXPECT_EQ(Snapshot("ed_merc"), before);
}

// A create is all or nothing and counted as an upload, answers where each item is, and the item
// reads back from Location as a client does after a create; unknown collections and items
// answer 404.
TEST_F(OgcEditTest, CreatesAllOrNothingAndLocatesTheItems) {
  NewLayer("ed_new");
  const double counted = UploadedFeatures();
  const std::string bad = FeatureCollection(
      {Feature(Point(1, 1), R"({"n":1})", R"("id":"ok")"), R"({"type":"Feature","id":"no"})"});
  HttpReply refused = Send("POST", Items("ed_new"), bad);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(Column("SELECT count(*) FROM ed_new")[0], "0");

  HttpReply created = Send("POST", Items("ed_new"),
                           FeatureCollection({Feature(Point(1, 1), R"({"n":1})", R"("id":"a/b c")"),
                                              Feature(Point(2, 2), R"({"n":2})", R"("id":2)")}),
                           {{"Content-Type", "application/geo+json"}});
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(UploadedFeatures() - counted, 2) << "counted as the JSON upload of /layers";
  const std::string origin = "http://127.0.0.1:" + std::to_string(svc_->port());
  const std::string location = created.Header("Location");
  EXPECT_EQ(location, origin + Items("ed_new") + "/a%2Fb%20c");
  json::Value listed = DecodeJSON(created.body);
  EXPECT_EQ(Member(listed, "ids"), json::Value(json::List{"a/b c", "2"}));
  EXPECT_EQ(LinkTarget(listed, "item"), Items("ed_new") + "/a%2Fb%20c");
  json::Value item = GetJSON(location.substr(origin.size()));
  EXPECT_EQ(Member(item, "id"), json::Value("a/b c"));
  EXPECT_EQ(Member(Member(item, "properties"), "n"), json::Value(json::Number{"1"}));

  EXPECT_EQ(Send("POST", Items("ed_none"), Feature(Point(1, 1))).status, 404);
  EXPECT_EQ(Send("PUT", Items("ed_none") + "/1", Body(Point(1, 1), "{}")).status, 404);
  EXPECT_EQ(Send("PATCH", Items("ed_new") + "/zz", "{}").status, 404);
  EXPECT_EQ(Send("DELETE", Items("ed_new") + "/zz").status, 404);
  EXPECT_EQ(Send("POST", Items("ed_new"), R"({"type":"FeatureCollection","features":[]})").status,
            400);
}

// If-Match and If-None-Match hold against the row's ETag, which every replica computes alike.
TEST_F(OgcEditTest, ConditionsFollowTheStoredRow) {
  NewLayer("ed_tags");
  const std::string item = Items("ed_tags") + "/t";
  ASSERT_EQ(Send("PUT", item, Body(Point(1, 1), R"({"v":1})"), {{"If-None-Match", "*"}}).status,
            201);
  const std::string first = ETag(item);
  ASSERT_EQ(first.size(), 66u) << first;
  auto replica = StartService(url_);
  auto again = Request(replica->port(), "GET", item);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Header("ETag"), first);

  EXPECT_EQ(Send("PATCH", item, R"({"properties":{"v":2}})", {{"If-Match", first}}).status, 204);
  const std::string second = ETag(item);
  EXPECT_NE(second, first);
  const std::string stored = Snapshot("ed_tags");
  struct Case {
    std::string method, body;
    Headers headers;
    int status;
  } cases[] = {
      {"PUT", Body(Point(2, 2), "{}"), {{"If-Match", first}}, 412},
      {"PATCH", "{}", {{"If-Match", first}}, 412},
      {"DELETE", "", {{"If-Match", first}}, 412},
      {"DELETE", "", {{"If-Match", "W/" + second}}, 412},  // If-Match compares strongly
      {"PUT", Body(Point(2, 2), "{}"), {{"If-None-Match", "*"}}, 412},
      {"PUT", Body(Point(2, 2), "{}"), {{"If-None-Match", "W/" + second}}, 412},
      {"PATCH", "{}", {{"If-Match", "\"*\""}}, 412},
      {"PATCH", "{}", {{"If-Match", "nope"}}, 400},
      {"PATCH", R"({"properties":{"v":3}})", {{"If-Match", first + ", " + second}}, 204},
  };
  for (const auto& c : cases) {
    std::string what = c.method + " " + c.headers[0].first + ": " + c.headers[0].second;
    EXPECT_EQ(Send(c.method, item, c.body, c.headers).status, c.status) << what;
    if (c.status != 204) {
      EXPECT_EQ(Snapshot("ed_tags"), stored) << what;
    }
  }
  EXPECT_EQ(Send("PATCH", Items("ed_tags") + "/missing", "{}", {{"If-Match", "*"}}).status, 412);
  EXPECT_EQ(Send("DELETE", item, "", {{"If-Match", "*"}}).status, 204);
}

// Writers that all read the same ETag and then patch at once: exactly one wins, the others are
// told that the item changed, and the stored value is the winner's.
TEST_F(OgcEditTest, OneOfTwoRacingWritersWins) {
  NewLayer("ed_race");
  const std::string item = Items("ed_race") + "/r";
  ASSERT_EQ(Send("PUT", item, Body(Point(1, 1), R"({"writer":"nobody"})")).status, 201);
  // A value of its own for each writer of each round: a patch that changes nothing leaves the
  // ETag as it was, and so would let the other writer through.
  auto Name = [](int round, int w) { return std::to_string(round) + "-" + std::to_string(w); };
  for (int round = 0; round < 5; ++round) {
    const std::string tag = ETag(item);
    constexpr int kWriters = 2;
    std::atomic<int> ready{0};
    int status[kWriters] = {};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        ready.fetch_add(1);
        while (ready.load() < kWriters) std::this_thread::yield();
        auto reply = Request(svc_->port(), "PATCH", item,
                             R"({"properties":{"writer":")" + Name(round, w) + R"("}})",
                             {{"If-Match", tag}});
        status[w] = reply ? reply->status : 0;
      });
    }
    for (auto& t : writers) t.join();
    SCOPED_TRACE(round);
    ASSERT_EQ((status[0] == 204) + (status[1] == 204), 1) << status[0] << " " << status[1];
    EXPECT_EQ(status[0] == 204 ? status[1] : status[0], 412);
    EXPECT_EQ(Column("SELECT writer FROM ed_race")[0], Name(round, status[0] == 204 ? 0 : 1));
  }
}

// The conformance classes name the edits; OPTIONS answers with the methods the route table
// has for the path (those a 405 names), and the API document describes each of them.
TEST_F(OgcEditTest, DocumentsSayWhatIsAllowed) {
  NewLayer("ed_docs");
  std::string classes = json::ToJSON(Member(GetJSON("/ogc/conformance"), "conformsTo"));
  for (const std::string c : {"create-replace-delete", "update"}) {
    EXPECT_NE(classes.find("/ogcapi-features-4/1.0/conf/" + c + "\""), std::string::npos) << c;
  }
  json::Value paths = Member(GetJSON("/ogc/api"), "paths");
  struct Case {
    std::string target, path;
  } cases[] = {
      {Items("ed_docs"), "/collections/{collectionId}/items"},
      {Items("ed_docs") + "/1", "/collections/{collectionId}/items/{featureId}"},
  };
  for (const auto& c : cases) {
    HttpReply options = Send("OPTIONS", c.target);
    EXPECT_EQ(options.status, 204);
    HttpReply refused = Send("TRACE", c.target);
    ASSERT_EQ(refused.status, 405);
    std::string allowed, described;
    for (const auto& method : refused.HeaderValues("Allow")) {
      allowed += (allowed.empty() ? "" : ", ") + method;
      std::string lower = method;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
      EXPECT_FALSE(Member(Member(paths, c.path), lower).is_null()) << c.path << " " << method;
    }
    EXPECT_EQ(options.Header("Allow"), allowed) << c.target;
  }
}

}  // namespace
}  // namespace geodock::test
