// The read routes against the real service and PostGIS: paging, bbox, coordinates in degrees,
// property types, documents, errors, and the routes around them unchanged.
#include <fmt/format.h>

#include <cmath>
#include <set>
#include <thread>

#include "json/writer.hpp"
#include "support/read_fixture.hpp"
#include "support/wait.hpp"

namespace geodock::test {
namespace {

// 2,500 features spread over the globe, about the antimeridian too: mostly points, every tenth
// a line, every twenty-fifth a polygon.
std::vector<std::string> World() {
  std::vector<std::string> features;
  for (int i = 0; i < 2500; ++i) {
    // Longitude runs from -180 to 179.99 and latitude from -80 to 79.99. For i = 1 the products
    // give 7919 and 104729 % 16000 = 8729, so w1 lies at (-100.81, 7.29). The largest product,
    // 2499 * 104729, still fits a 32-bit int.
    double lon = (i * 7919 % 36000) / 100.0 - 180, lat = (i * 104729 % 16000) / 100.0 - 80;
    std::string x = std::to_string(lon), y = std::to_string(lat);
    // The far corner is half a degree on, capped at 180 and 80 so that no shape crosses the
    // antimeridian: 179.8 would otherwise lead to 180.3. The start is always below the cap, so
    // lines and triangles never collapse.
    std::string x1 = std::to_string(std::min(lon + 0.5, 180.0)),
                y1 = std::to_string(std::min(lat + 0.5, 80.0));
    // The test for 25 comes first, so i = 50 is a polygon although it is a multiple of 10 too.
    // That makes 100 polygons, 200 lines and 2200 points. The polygon is a triangle whose ring
    // ends on its first corner, as GeoJSON requires.
    std::string geometry =
        i % 25 == 0 ? R"({"type":"Polygon","coordinates":[[[)" + x + "," + y + "],[" + x1 + "," +
                          y + "],[" + x1 + "," + y1 + "],[" + x + "," + y + "]]]}"
        : i % 10 == 0 ? R"({"type":"LineString","coordinates":[[)" + x + "," + y + "],[" + x1 +
                            "," + y1 + "]]}"
                      : R"({"type":"Point","coordinates":[)" + x + "," + y + "]}";
    features.push_back(
        FeatureText("w" + std::to_string(i), geometry, R"({"n":)" + std::to_string(i) + "}"));
  }
  return features;
}

class ReadRoutesTest : public ReadTest {
 protected:
  // Drops the table first, so a test that calls this starts from exactly these 2500 features,
  // whatever ran before it.
  void World2500() {
    Exec("DROP TABLE IF EXISTS world");
    Upload("world", World());
  }
};

// Keeps the order in which the features arrived; a caller that compares with the database sorts
// the result itself.
std::vector<std::string> Ids(const std::vector<json::Value>& features) {
  std::vector<std::string> ids;
  for (const auto& f : features) ids.push_back(Member(f, "id").as_string());
  return ids;
}

// Paging visits every feature once, and a bbox selects what the database itself selects.
TEST_F(ReadRoutesTest, PagesAndBoxesMatchTheDatabase) {
  World2500();
  auto envelope = [](std::string b) { return "ST_MakeEnvelope(" + b + ", 4326)"; };
  // A page count of 0 means it is not checked. 2500 features at limit=100 must give exactly 25
  // pages, without an empty one at the end, and limit=999 gives 999 + 999 + 502, so 3. A box whose
  // west exceeds its east is written in SQL as two boxes that meet at 180 degrees. In the
  // six-number box the third and sixth values are heights, which leave the selection unchanged.
  struct Case {
    std::string query;
    std::string where;  // the same selection in SQL
    int pages;
  } cases[] = {
      {"limit=100", "true", 25},
      {"limit=10000", "true", 1},
      {"limit=999", "true", 3},
      {"limit=37&bbox=-20,-10,30,40", "ST_Intersects(geom, " + envelope("-20,-10,30,40") + ")", 0},
      {"bbox=-180,-90,180,90&limit=5000", "true", 1},
      {"bbox=170,-60,-175,60&limit=50",  // across the antimeridian
       "ST_Intersects(geom, " + envelope("170,-60,180,60") + ") OR ST_Intersects(geom, " +
           envelope("-180,-60,-175,60") + ")",
       0},
      {"bbox=0.001,0.001,0.002,0.002", "false", 1},
      {"bbox=-20,-10,0,30,40,1000", "ST_Intersects(geom, " + envelope("-20,-10,30,40") + ")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    int pages = 0;
    auto ids = Ids(AllPages("/ogc/collections/world/items?" + c.query, &pages));
    auto want = Column("SELECT id FROM world WHERE " + c.where + " ORDER BY id COLLATE \"C\"");
    // The ids carry no leading zeros, so in byte order w10 comes before w2. Sorting here gives the
    // order of COLLATE "C" in the query above.
    std::sort(ids.begin(), ids.end());
    // A set drops duplicates, so a feature served on two pages makes it smaller than the list. The
    // comparison below would fail as well, but without saying why.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "repeats";
    EXPECT_EQ(ids, want);
    if (c.pages) {
      EXPECT_EQ(pages, c.pages);
    }
  }
  // The expected ids come from the table itself, so an incomplete upload could go unnoticed above;
  // this pins the number of rows.
  EXPECT_EQ(Column("SELECT count(*) FROM world")[0], "2500");
}

TEST_F(ReadRoutesTest, LargePageIsStreamedAndLogged) {
  World2500();
  HttpReply reply = Get("/ogc/collections/world/items?limit=10000");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/geo+json");
  // A chunked reply carries no total length up front, which is what lets the service send the page
  // while it is still being produced.
  EXPECT_EQ(reply.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(Member(DecodeJSON(reply.body), "numberReturned"), json::Value(2500));
  // The request log counts the streamed bytes.
  const std::string target = "/ogc/collections/world/items?limit=10000 HTTP/1.1\"";
  std::string line;
  // The log line may appear after the client already has its reply, so the output is polled for up
  // to 100 * 20 ms, two seconds. If it never appears, line stays empty and the check below fails.
  for (int i = 0; i < 100 && line.empty(); ++i) {
    std::string out = svc_->Stdout();
    if (size_t at = out.find(target); at != std::string::npos) {
      line = out.substr(at, out.find('\n', at) - at);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The logged size is compared with the length of the body as the client decoded it, so it has to
  // count the JSON itself and not the chunk framing.
  EXPECT_NE(line.find(" - 200 " + std::to_string(reply.body.size()) + "B in "), std::string::npos)
      << line;
}

// Whatever the stored SRID, coordinates come out as longitude/latitude; heights stay.
TEST_F(ReadRoutesTest, GeometriesInDegrees) {
  Exec("DROP TABLE IF EXISTS merc");
  Exec("DROP TABLE IF EXISTS heights");
  // 10°E 10°N and 170°W 60°S in web mercator metres.
  Upload(
      "merc",
      {FeatureText(
           "m1", R"({"type":"Point","coordinates":[1113194.9079327357,1118889.9748579594]})", "{}"),
       FeatureText("m2",
                   R"({"type":"Point","coordinates":[-18924313.434856508,-8399737.889818357]})",
                   "{}")},
      3857);
  Upload("heights",
         {FeatureText("h1", R"({"type":"LineString","coordinates":[[1.5,2.25,30.125],[3,4,-7]]})",
                      "{}")});
  // The merc boxes are given in degrees although the layer is stored in metres. The one from 179
  // to -169 crosses the antimeridian and must still find the point at -170.
  struct Case {
    std::string target;
    std::vector<double> coordinates;  // flattened
  } cases[] = {
      {"/ogc/collections/merc/items/m1", {10, 10}},
      {"/ogc/collections/merc/items/m2", {-170, -60}},
      {"/ogc/collections/merc/items?bbox=9,9,11,11", {10, 10}},
      {"/ogc/collections/merc/items?bbox=179,-61,-169,-59", {-170, -60}},
      {"/ogc/collections/heights/items/h1", {1.5, 2.25, 30.125, 3, 4, -7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    json::Value doc = GetJSON(c.target);
    // A target may answer one feature or a page of them; for a page its first feature is compared.
    // An empty page makes at(0) throw.
    const json::Value& f = Member(doc, "type") == json::Value("FeatureCollection")
                               ? Member(doc, "features").as_list().at(0)
                               : doc;
    std::string text = json::ToJSON(Member(Member(f, "geometry"), "coordinates"));
    std::vector<double> got;
    // Picks the numbers out of the JSON text, so a point and a nested line are flattened alike:
    // [[1.5,2.25,30.125],[3,4,-7]] gives six. std::stod reports how many characters it used,
    // exponent included, and the scan goes on after them; brackets and commas are stepped over.
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '-' || std::isdigit(static_cast<unsigned char>(text[i]))) {
        size_t used = 0;
        got.push_back(std::stod(text.substr(i), &used));
        i += used;
      } else {
        ++i;
      }
    }
    // The sizes must agree before the loop below indexes the expected list.
    ASSERT_EQ(got.size(), c.coordinates.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.coordinates[i], 1e-9) << text;
  }
  // A box that meets no feature is a normal, empty page and not an error.
  EXPECT_EQ(Member(GetJSON("/ogc/collections/merc/items?bbox=20,20,30,30"), "numberReturned"),
            json::Value(0));
}

// Properties keep their JSON types; jsonb comes out nested; properties= chooses columns.
TEST_F(ReadRoutesTest, PropertiesKeepTheirTypes) {
  Exec("DROP TABLE IF EXISTS typed");
  Upload("typed", {FeatureText("t1", R"({"type":"Point","coordinates":[1,2]})",
                               R"({"name":"Ünter \"den\" <Linden>","lanes":4,"width":7.25,)"
                               R"("lit":true,"attrs":{"k":[1,{"deep":null}],"s":"x"}})")});
  json::Value f = GetJSON("/ogc/collections/typed/items/t1");
  EXPECT_EQ(Member(f, "type"), json::Value("Feature"));
  EXPECT_EQ(Member(f, "id"), json::Value("t1"));
  json::Value want =
      DecodeJSON(R"({"name":"Ünter \"den\" <Linden>","lanes":4,"width":7.25,"lit":true,)"
                 R"("attrs":{"k":[1,{"deep":null}],"s":"x"}})");
  // Both sides are written by the same writer, so differences in white space or escaping do not
  // count, while a number turned into a string would.
  EXPECT_EQ(json::ToJSON(Member(f, "properties")), json::ToJSON(want));
  // The columns are asked for as lit,lanes and expected as lanes,lit: the parameter chooses
  // columns but does not set their order.
  json::Value chosen = GetJSON("/ogc/collections/typed/items?properties=lit,lanes");
  EXPECT_EQ(json::ToJSON(Member(Member(chosen, "features").as_list().at(0), "properties")),
            R"({"lanes":4,"lit":true})");
  // An empty list chooses no property, unlike leaving the parameter out, which returns all of them
  // as above.
  json::Value none = GetJSON("/ogc/collections/typed/items?properties=");
  EXPECT_EQ(json::ToJSON(Member(Member(none, "features").as_list().at(0), "properties")), "{}");
}

// Ids holding "/", "%", blanks or other letters are reached in one escaped path segment.
TEST_F(ReadRoutesTest, EveryIdReachableByItsLink) {
  Exec("DROP TABLE IF EXISTS \"odd ids\"");
  // "a/b" and "a%2Fb" are both present to catch decoding twice: the second travels as a%252Fb, and
  // a second pass would turn it into the first. "+" travels as %2B and must not come back as a
  // blank.
  const std::vector<std::string> ids = {"a/b", "50%", "a%2Fb", "two words", "Straße?x=1#y", "+"};
  std::vector<std::string> features;
  for (const auto& id : ids) {
    features.push_back(FeatureText(id, R"({"type":"Point","coordinates":[0,0]})", "{}"));
  }
  Upload("odd%20ids", features);
  // With two features a page, the six ids take several pages, so the cursors have to carry these
  // ids as well.
  EXPECT_EQ(AllPages("/ogc/collections/odd%20ids/items?limit=2").size(), ids.size());
  for (const auto& id : ids) {
    std::string escaped;
    for (unsigned char c : id) {
      // The link in the reply is compared with this text as a whole, so the service must leave the
      // same characters unescaped and write its hex digits in capitals. "ß" is two bytes in UTF-8
      // and becomes %C3%9F.
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        escaped += static_cast<char>(c);
      } else {
        escaped += fmt::format("%{:02X}", c);
      }
    }
    const std::string target = "/ogc/collections/odd%20ids/items/" + escaped;
    json::Value f = GetJSON(target);
    EXPECT_EQ(Member(f, "id"), json::Value(id)) << target;
    EXPECT_EQ(LinkTarget(f, "self"), target);
  }
}

// A row the database cannot transform fails its reads plainly: 500 before the first piece of a
// page has gone out, a page cut short after it; the list of collections stays whole.
TEST_F(ReadRoutesTest, DatabaseFailureIsNeverAWholeReply) {
  Exec("DROP TABLE IF EXISTS untransformable");
  std::vector<std::string> good;
  // Zero-padded ids a0000 to a1999 sort before zz, so the row that fails is the last one a full
  // read reaches, long after the first pieces have been sent.
  for (int i = 0; i < 2000; ++i) {
    good.push_back(FeatureText(fmt::format("a{:04d}", i), R"({"type":"Point","coordinates":[1,2]})",
                               R"({"note":"enough text to fill more than one piece of a page"})"));
  }
  Upload("untransformable", good);
  Upload("untransformable", {FeatureText("zz", R"({"type":"Point","coordinates":[5,6]})", "{}")},
         999999);  // an SRID the database does not know

  // Ten rows end well before zz, so this page never touches the failing row.
  EXPECT_EQ(Get("/ogc/collections/untransformable/items?limit=10").status, 200);
  // The status line has already gone out when the failure comes, so it can no longer turn into a
  // 500. The client sees a body without its proper end, for which Request returns no value.
  auto cut = Request(svc_->port(), "GET", "/ogc/collections/untransformable/items?limit=10000");
  EXPECT_FALSE(cut.has_value()) << "a page that failed midway arrived whole";
  // Both reads meet zz before anything has been sent, so the status can still say 500. The second
  // continues from a cursor instead of reading from the start.
  for (const char* target : {"/ogc/collections/untransformable/items/zz",
                             "/ogc/collections/untransformable/items?limit=10&cursor=YTE5OTk"}) {
    HttpReply failed = Get(target);
    EXPECT_EQ(failed.status, 500) << target;
    json::Value body = DecodeJSON(failed.body);
    EXPECT_EQ(Member(body, "code"), json::Value("ServerError")) << target;
    EXPECT_NE(json::ToJSON(body).find("SQLSTATE"), std::string::npos) << failed.body;
  }
  json::Value all = GetJSON("/ogc/collections");
  for (const auto& c : Member(all, "collections").as_list()) {
    if (Member(c, "id") != json::Value("untransformable")) continue;
    // The extent covers the good rows alone: they all lie at (1, 2), and the row at (5, 6) adds
    // nothing to it.
    EXPECT_EQ(json::ToJSON(Member(Member(Member(c, "extent"), "spatial"), "bbox")), "[[1,2,1,2]]");
  }
}

// A layer deleted while it is read (after the catalogue named it, before its extent was read)
// is left out: the list of collections still answers with the other layers, the collection
// itself is not found. The read is held up on a locked layer while the drop happens.
TEST_F(ReadRoutesTest, LayerDroppedWhileReadIsLeftOut) {
  const std::string point = R"({"type":"Point","coordinates":[1,2]})";
  // The names fix the order of the reads: the request waits at the first layer once the catalogue
  // has named both, so the last can vanish before its turn comes.
  Upload("aaaa_listed_first", {FeatureText("a", point, "{}")});
  Upload("zzzz_dropped_midway", {FeatureText("z", point, "{}")});
  pg::PooledConn holder = Borrow();
  // GET `target` while aaaa_listed_first is locked; `meanwhile` runs, in the transaction that
  // holds the lock, once the read waits for it.
  auto held_up = [&](const std::string& target, const std::string& meanwhile) {
    EXPECT_TRUE(holder->Exec(*bg_, "BEGIN; LOCK TABLE aaaa_listed_first IN ACCESS EXCLUSIVE MODE"));
    HttpReply reply;
    std::thread reader([&] { reply = Get(target); });
    // A lock entry that is not granted shows that the request has reached the table and is
    // blocked. Dropping earlier could let the catalogue miss the layer, and the case under test
    // would not arise.
    EXPECT_TRUE(WaitFor([&] {
      return Query(
                 "SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
                 " WHERE c.relname = 'aaaa_listed_first' AND NOT l.granted")
                 .size() == 1;
    })) << target
        << " never waited for the locked layer";
    // The drop and the release of the lock are one commit, so when the reader wakes the table is
    // already gone.
    EXPECT_TRUE(holder->Exec(*bg_, meanwhile + "; COMMIT"));
    // The reader thread writes reply, so it may be read only after the join.
    reader.join();
    return reply;
  };

  HttpReply listed = held_up("/ogc/collections", "DROP TABLE zzzz_dropped_midway");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("\"aaaa_listed_first\""), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find("zzzz_dropped_midway"), std::string::npos) << listed.body;

  // Here the dropped table is the very one the request waits for, which the transaction holding
  // the lock may do. This goes last because the first call needs that layer.
  HttpReply one = held_up("/ogc/collections/aaaa_listed_first", "DROP TABLE aaaa_listed_first");
  EXPECT_EQ(one.status, 404) << one.body;
}

// Landing page, conformance, API document, collections with extents, and schemas.
TEST_F(ReadRoutesTest, Documents) {
  Exec("DROP TABLE IF EXISTS \"Straßen Nord\"");
  Exec("DROP TABLE IF EXISTS empty_layer");
  Exec("DROP TABLE IF EXISTS not_a_layer");
  Exec("DROP TABLE IF EXISTS int_ids");
  Upload("Stra%C3%9Fen%20Nord",
         {FeatureText("s1", R"({"type":"Point","coordinates":[-3.5,40.25]})",
                      R"({"name":"x","lanes":2,"width":7.5,"lit":false,"attrs":{"a":1}})"),
          FeatureText("s2", R"({"type":"Point","coordinates":[12,-8]})", R"({"name":"y"})")});
  // Posting without a body creates the layer with no features, which gives the collection without
  // an extent checked below.
  ASSERT_EQ(Request(svc_->port(), "POST", "/layers/empty_layer")->status, 201);
  // Two tables that must not be listed: the first has a text id but no primary key, the second a
  // primary key that is an integer.
  Exec("CREATE TABLE not_a_layer (id text, geom geometry)");
  Exec("CREATE TABLE int_ids (id int PRIMARY KEY, geom geometry)");

  json::Value landing = GetJSON("/ogc");
  EXPECT_EQ(LinkTarget(landing, "self"), "/ogc");
  EXPECT_EQ(LinkTarget(landing, "service-desc"), "/ogc/api");
  EXPECT_EQ(LinkTarget(landing, "conformance"), "/ogc/conformance");
  EXPECT_EQ(LinkTarget(landing, "data"), "/ogc/collections");
  std::string conformance = json::ToJSON(GetJSON("/ogc/conformance"));
  for (const char* c : {"core", "geojson", "oas30"}) {
    // The closing quote is part of the search, so each class must end there and a longer name with
    // the same start does not pass.
    EXPECT_NE(conformance.find("ogcapi-features-1/1.0/conf/" + std::string(c) + "\""),
              std::string::npos);
  }
  HttpReply api = Get("/ogc/api");
  EXPECT_EQ(api.Header("Content-Type"), "application/vnd.oai.openapi+json;version=3.0");
  json::Value api_doc = DecodeJSON(api.body);
  EXPECT_EQ(Member(api_doc, "openapi"), json::Value("3.0.3"));
  for (const char* path : {"/collections/{collectionId}/items", "/layers/{layer}/features"}) {
    EXPECT_FALSE(Member(Member(api_doc, "paths"), path).is_null()) << path;
  }

  json::Value all = GetJSON("/ogc/collections");
  // Indexed by id, so the checks depend neither on the order of the list nor on other layers in
  // the database. References into a std::map stay valid when entries are added, so roads survives
  // the later lookups.
  std::map<std::string, json::Value> by_id;
  for (const auto& c : Member(all, "collections").as_list()) {
    by_id[Member(c, "id").as_string()] = c;
  }
  EXPECT_TRUE(by_id.count("Straßen Nord") && by_id.count("empty_layer"));
  EXPECT_FALSE(by_id.count("not_a_layer") || by_id.count("int_ids"));
  const json::Value& roads = by_id["Straßen Nord"];
  // The box is built from both points, (-3.5, 40.25) and (12, -8): the two minima first, then the
  // two maxima.
  EXPECT_EQ(json::ToJSON(Member(Member(Member(roads, "extent"), "spatial"), "bbox")),
            "[[-3.5,-8,12,40.25]]");
  EXPECT_EQ(Member(roads, "itemType"), json::Value("feature"));
  EXPECT_EQ(LinkTarget(roads, "items"), "/ogc/collections/Stra%C3%9Fen%20Nord/items");
  EXPECT_TRUE(Member(by_id["empty_layer"], "extent").is_null());
  // A collection fetched alone must be the same document as its entry in the list.
  EXPECT_EQ(json::ToJSON(GetJSON("/ogc/collections/Stra%C3%9Fen%20Nord")), json::ToJSON(roads));

  HttpReply schema = Get("/ogc/collections/Stra%C3%9Fen%20Nord/schema");
  EXPECT_EQ(schema.Header("Content-Type"), "application/schema+json");
  json::Value doc = DecodeJSON(schema.body);
  EXPECT_EQ(Member(doc, "$schema"), json::Value("https://json-schema.org/draft/2020-12/schema"));
  EXPECT_EQ(Member(doc, "type"), json::Value("object"));
  EXPECT_EQ(Member(doc, "title"), json::Value("Straßen Nord"));
  EXPECT_EQ(json::ToJSON(Member(doc, "properties")),
            R"({"attrs":{"type":["object","array"]},)"
            R"("geom":{"format":"geometry-any","x-ogc-role":"primary-geometry"},)"
            R"("id":{"type":"string","x-ogc-role":"id"},"lanes":{"type":"integer"},)"
            R"("lit":{"type":"boolean"},"name":{"type":"string"},"width":{"type":"number"}})");
}

TEST_F(ReadRoutesTest, Errors) {
  Exec("DROP TABLE IF EXISTS errs");
  Upload("errs", {FeatureText("e1", R"({"type":"Point","coordinates":[0,0]})", R"({"a":1})")});
  // Descriptions are compared whole. "!!" is reported as a missing collection under its decoded
  // name, and a list of properties is refused for its first unknown name, b, although a exists. id
  // is refused as well, since it identifies the feature and is not among its properties.
  struct Case {
    std::string target;
    int status;
    std::string code, description;
  } cases[] = {
      {"/ogc/collections/nothing_here", 404, "NotFound", "no collection nothing_here"},
      {"/ogc/collections/nothing_here/items", 404, "NotFound", "no collection nothing_here"},
      {"/ogc/collections/nothing_here/schema", 404, "NotFound", "no collection nothing_here"},
      {"/ogc/collections/%21%21/items", 404, "NotFound", "no collection !!"},
      {"/ogc/collections/errs/items/e2", 404, "NotFound", "no feature e2 in collection errs"},
      {"/ogc/collections/errs/items?limit=0", 400, "InvalidParameterValue",
       "invalid limit: not a positive integer"},
      {"/ogc/collections/errs/items?bbox=1,2", 400, "InvalidParameterValue",
       "invalid bbox: expected four or six numbers separated by commas"},
      {"/ogc/collections/errs/items?properties=a,b", 400, "InvalidParameterValue",
       "invalid properties: b is no property of errs"},
      {"/ogc/collections/errs/items?properties=id", 400, "InvalidParameterValue",
       "invalid properties: id is no property of errs"},
      {"/ogc/collections/errs/items?cursor=%2A", 400, "InvalidParameterValue",
       "invalid cursor: not a cursor of this service"},
      {"/ogc/collections/errs/items?sortby=a", 400, "InvalidParameterValue",
       "unknown parameter sortby"},
      {"/ogc/collections?limit=3", 400, "InvalidParameterValue", "unknown parameter limit"},
      {"/ogc/conformance?f=html", 400, "InvalidParameterValue",
       "invalid f: the only format is json"},
      // A parameter is checked before the collection is looked up.
      {"/ogc/collections/nothing_here/items?limit=x", 400, "InvalidParameterValue",
       "invalid limit: not a positive integer"},
  };
  for (const auto& c : cases) {
    HttpReply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json") << c.target;
    json::Value body = DecodeJSON(reply.body);
    EXPECT_EQ(Member(body, "code"), json::Value(c.code)) << c.target;
    EXPECT_EQ(Member(body, "description"), json::Value(c.description)) << c.target;
  }
}

// Around the read routes everything answers as before: no method but GET, no other path.
TEST_F(ReadRoutesTest, RoutesAroundUnchanged) {
  // An empty allow stands for a reply without an Allow header. A known path with the wrong method
  // answers 405 and names the method it takes, while an unknown path, or one with a segment too
  // many, answers 404.
  struct Case {
    std::string method, target;
    int status;
    std::string allow, body;
  } cases[] = {
      {"HEAD", "/ogc", 405, "GET", ""},
      {"POST", "/ogc/collections", 405, "GET", ""},
      {"POST", "/ogc/collections/x/items/y", 405, "GET", ""},
      {"GET", "/ogc/nothing", 404, "", "404 page not found\n"},
      {"GET", "/ogc/collections/x/items/y/z", 404, "", "404 page not found\n"},
      {"GET", "/layers/x", 405, "POST", ""},
      {"GET", "/healthz", 200, "", "{\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    auto reply = Request(svc_->port(), c.method, c.target);
    // Ends the test if no reply came, because the checks below dereference it.
    ASSERT_TRUE(reply.has_value()) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->Header("Allow"), c.allow) << c.method << " " << c.target;
    EXPECT_EQ(reply->body, c.body) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace geodock::test
