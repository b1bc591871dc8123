// Vector tiles end to end: GDAL reads them and finds exactly the database's features within each
// tile's envelope (layers in two SRIDs); the ETag follows the layer's version through every kind
// of write, on one replica and across two; large tiles are thinned to a spread sample; and the
// tile documents lead a client from the landing page to the tiles.
#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "sql/identifiers.hpp"
#include "support/read_fixture.hpp"
#include "support/scratch_file.hpp"
#include "support/shell.hpp"

namespace geodock::test {
namespace {

// `n` points spread over lon [0, 20) and lat [40, 55) by a fixed sequence, in EPSG:4326 or
// projected into EPSG:3857, each with id "p<i>" and a property.
std::vector<std::string> Points(int n, bool mercator) {
  // Seed and recurrence are fixed, so two calls with the same `n` place the same points whatever
  // `mercator` says; that lets one layer per SRID hold the same features.
  std::vector<std::string> out;
  uint32_t s = 12345;
  // The product wraps modulo 2^32, as unsigned arithmetic allows. The remainder gives five
  // decimals in [0, 1): the first state is 3554416254, so the first draw is 0.16254 and the first
  // longitude 3.2508. Reordering the draws moves every point.
  auto next = [&] { return (s = s * 1103515245u + 12345u) % 100000 / 100000.0; };
  for (int i = 0; i < n; ++i) {
    double lon = 20 * next(), lat = 40 + 15 * next();
    std::string geometry;
    if (mercator) {
      const double r = 6378137.0;
      // Spherical Mercator in metres: x is linear in longitude, y is the log-tangent of the
      // latitude. M_PI / 360 halves the latitude while turning it into radians.
      geometry = fmt::format(R"({{"type":"Point","coordinates":[{},{}]}})", r * lon * M_PI / 180,
                             r * std::log(std::tan(M_PI / 4 + lat * M_PI / 360)));
    } else {
      geometry = fmt::format(R"({{"type":"Point","coordinates":[{},{}]}})", lon, lat);
    }
    out.push_back(FeatureText("p" + std::to_string(i), geometry, fmt::format(R"({{"n":{}}})", i)));
  }
  return out;
}

// The row comes before the column in the path, while ogrinfo's options and ST_TileEnvelope are
// given x first. The helpers here therefore all take z, y, x and reorder where they must.
std::string TilePath(const std::string& layer, int z, int y, int x) {
  return fmt::format("/ogc/collections/{}/tiles/WebMercatorQuad/{}/{}/{}", layer, z, y, x);
}

// Gives the tests two independent readings of one tile: GdalIds parses the bytes the service sent,
// DatabaseIds asks PostGIS which rows belong there. Comparing the two sets checks the tile without
// relying on the service's own idea of its content.
class TilesTest : public ReadTest {
 protected:
  void TearDown() override {
    // IF EXISTS matters because a test may have dropped its layer itself, or stopped before
    // creating it.
    for (const auto& layer : layers_) Exec("DROP TABLE IF EXISTS " + sql::QI(layer));
  }

  // A layer name that is dropped before the test and after it.
  std::string Layer(const std::string& name) {
    // Recorded before anything is created, so TearDown removes the table even when an assertion
    // ends the test early.
    layers_.push_back(name);
    Exec("DROP TABLE IF EXISTS " + sql::QI(name));
    return name;
  }

  // The ids GDAL's MVT driver reads from a tile's bytes.
  std::set<std::string> GdalIds(const std::string& bytes, int z, int y, int x) {
    ScratchFile file(bytes);
    // Z, X and Y tell the driver where the lone tile lies. CLIP=NO keeps features that lie only in
    // the buffer around the tile; with clipping they would vanish here and the set would no longer
    // match DatabaseIds.
    auto [status, out] = Shell(fmt::format(
        "ogrinfo -ro -al -q -oo CLIP=NO -oo Z={} -oo X={} -oo Y={} '{}'", z, x, y, file.path()));
    EXPECT_EQ(status, 0) << out;
    std::set<std::string> ids;
    // Matches a whole line of ogrinfo's dump, such as `  id (String) = p17`, and captures `p17`.
    // An id containing a space would not match.
    std::regex id_line(R"(^\s*id \(String\) = (\S+)$)");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, id_line)) ids.insert(m[1]);
    }
    return ids;
  }

  // The ids of `layer` whose geometry lies within the tile's envelope widened by its buffer.
  std::set<std::string> DatabaseIds(const std::string& layer, int z, int y, int x) {
    // The margin is a fraction of the tile's width: 64 / 4096 = 0.015625, about 39 km at zoom 4,
    // where a tile is about 2505 km wide. It has to agree with the buffer the service puts around
    // a tile. Transforming to 3857 lets layers of either SRID meet the same envelope.
    std::set<std::string> ids;
    for (const auto& id :
         Column(fmt::format("SELECT id FROM {} WHERE ST_Intersects(ST_Transform(geom, 3857), "
                            "ST_TileEnvelope({}, {}, {}, margin => 64.0 / 4096))",
                            sql::QI(layer), z, x, y))) {
      ids.insert(id);
    }
    return ids;
  }

  // An empty `if_none_match` makes the request unconditional, and port 0 means the fixture's own
  // service. Without a reply the test is marked failed and a default reply is returned, so callers
  // can read its fields without a check.
  HttpReply GetTile(const std::string& target, const std::string& if_none_match = "",
                    uint16_t port = 0) {
    Headers headers;
    if (!if_none_match.empty()) headers.push_back({"If-None-Match", if_none_match});
    auto reply = Request(port ? port : svc_->port(), "GET", target, "", headers);
    EXPECT_TRUE(reply.has_value()) << target;
    return reply.value_or(HttpReply{});
  }

 private:
  std::vector<std::string> layers_;
};

TEST_F(TilesTest, GdalReadsTheDatabasesFeaturesWithinEachTile) {
  // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
  // unnoticed.
  if (Shell("command -v ogrinfo").first != 0) GTEST_FAIL() << "ogrinfo is missing (gdal-bin)";
  Layer("tiles_4326");
  Layer("tiles_3857");
  Upload("tiles_4326", Points(400, false), 4326);
  Upload("tiles_3857", Points(400, true), 3857);
  // The tiles narrow down on the area of the points: 4/5/8 spans longitudes 0 to 22.5, while
  // 8/90/135 spans only about 9.84 to 11.25 and may hold few points or none.
  struct Case {
    int z, y, x;
  } cases[] = {{0, 0, 0}, {4, 5, 8}, {5, 11, 16}, {6, 22, 33}, {8, 90, 135}};
  for (const char* layer : {"tiles_4326", "tiles_3857"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}/{}/{}", layer, c.z, c.y, c.x));
      HttpReply reply = GetTile(TilePath(layer, c.z, c.y, c.x));
      const std::set<std::string> want = DatabaseIds(layer, c.z, c.y, c.x);
      // The database decides which answer is due. A tile without features must be 204, and such a
      // reply may not carry a Content-Length.
      if (want.empty()) {
        EXPECT_EQ(reply.status, 204);
        EXPECT_EQ(reply.Header("Content-Length"), "");
        continue;
      }
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(reply.Header("Content-Type"), "application/vnd.mapbox-vector-tile");
      EXPECT_EQ(GdalIds(reply.body, c.z, c.y, c.x), want);
    }
  }
  // The properties asked for, and no others.
  HttpReply some = GetTile(TilePath("tiles_4326", 0, 0, 0) + "?properties=n");
  ASSERT_EQ(some.status, 200);
  ScratchFile file(some.body);
  // The summary lists the layer's fields. `id` is expected beside `n` although the query names
  // only `n`.
  auto [status, out] = Shell("ogrinfo -ro -al -so -oo Z=0 -oo X=0 -oo Y=0 '" + file.path() + "'");
  EXPECT_NE(out.find("id: String"), std::string::npos) << out;
  EXPECT_NE(out.find("n: Integer"), std::string::npos) << out;
}

TEST_F(TilesTest, AddressesAndParametersAnswerAsTheStandardSays) {
  Layer("tiles_errors");
  Upload("tiles_errors", Points(5, false));
  const std::string base = "/ogc/collections/tiles_errors/tiles/";
  // Zoom 3 has rows and columns 0 to 7, so 3/7/7 exists but is empty here (204), while row 8 lies
  // outside the matrix (404), as does zoom 25. A coordinate that is not a non-negative number is a
  // malformed request (400), and so is an unknown property or parameter.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {base + "WebMercatorQuad/0/0/0", 200},
      {base + "WebMercatorQuad/3/7/7", 204},
      {base + "WebMercatorQuad/3/8/0", 404},
      {base + "WebMercatorQuad/25/0/0", 404},
      {base + "WebMercatorQuad/x/0/0", 400},
      {base + "WebMercatorQuad/1/-1/0", 400},
      {base + "WorldCRS84Quad/0/0/0", 404},
      {base + "WebMercatorQuad/0/0/0?properties=nope", 400},
      {base + "WebMercatorQuad/0/0/0?limit=3", 400},
      {"/ogc/collections/no_such_layer/tiles/WebMercatorQuad/0/0/0", 404},
      {"/ogc/collections/no_such_layer/tiles", 404},
      {"/ogc/tileMatrixSets/Nope", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTile(c.target).status, c.status) << c.target;
}

TEST_F(TilesTest, TheETagFollowsEveryWriteAndNothingElse) {
  const std::string layer = Layer("tiles_etag");
  Upload(layer, Points(20, false));
  const std::string tile = TilePath(layer, 0, 0, 0);
  HttpReply first = GetTile(tile);
  ASSERT_EQ(first.status, 200);
  std::string etag = first.Header("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
  // Sending the current tag back must yield 304 with the same tag, which is how a client keeps its
  // copy.
  HttpReply again = GetTile(tile, etag);
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.Header("ETag"), etag);
  EXPECT_EQ(again.Header("Content-Length"), "");  // it would be the tile's, not zero

  const uint16_t port = svc_->port();
  // The actions are stored as functions and run one by one in the loop below, since each step is
  // judged against the tag left by the one before.
  struct Step {
    const char* what;
    std::function<int()> act;  // the status it answered
    bool changes;
  } steps[] = {
      {"read items", [&] { return Get("/ogc/collections/" + layer + "/items").status; }, false},
      {"failed upload",
       [&] {
         // This feature has neither geometry nor properties, so the upload is refused with 400 and
         // must leave the layer's version alone.
         return Request(port, "POST", "/layers/" + layer + "/features",
                        JSONBody(FeatureCollection({R"({"type":"Feature"})"})))
             ->status;
       },
       false},
      {"json upload",
       [&] {
         return Request(port, "POST", "/layers/" + layer + "/features",
                        JSONBody(FeatureCollection(
                            {FeatureText("j1", R"({"type":"Point","coordinates":[1,1]})", "{}")})))
             ->status;
       },
       true},
      {"multipart upload",
       [&] {
         return Request(port, "POST", "/layers/" + layer + "/features",
                        MultipartBody(FeatureCollection(
                            {FeatureText("m1", R"({"type":"Point","coordinates":[2,2]})", "{}")})),
                        MultipartHeaders())
             ->status;
       },
       true},
      {"put",
       [&] {
         return Request(port, "PUT", "/layers/" + layer + "/features/p1",
                        R"({"geometry":{"type":"Point","coordinates":[3,3]},"properties":{"n":7}})")
             ->status;
       },
       true},
      {"delete",
       [&] { return Request(port, "DELETE", "/layers/" + layer + "/features/p2")->status; }, true},
  };
  // Holds each tag met so far. A failed insert exposes a tag that returns after several writes,
  // which a comparison with the previous tag alone would miss.
  std::set<std::string> seen{etag};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const int status = step.act();
    EXPECT_EQ(status, step.changes ? 200 : (std::string(step.what) == "failed upload" ? 400 : 200));
    // The request carries the latest known tag: 304 proves that a step left the version alone, 200
    // that it moved.
    HttpReply now = GetTile(tile, etag);
    if (step.changes) {
      ASSERT_EQ(now.status, 200);
      EXPECT_TRUE(seen.insert(now.Header("ETag")).second) << now.Header("ETag");
      etag = now.Header("ETag");
    } else {
      EXPECT_EQ(now.status, 304);
    }
  }
  // Dropped: no tile; created again: an ETag never seen before.
  ASSERT_EQ(Request(port, "DELETE", "/layers/" + layer)->status, 200);
  EXPECT_EQ(GetTile(tile, etag).status, 404);
  // These are the same 20 points as at the start, so a tag made from the content alone would
  // repeat the first one and fail the check below.
  Upload(layer, Points(20, false));
  HttpReply reborn = GetTile(tile, etag);
  ASSERT_EQ(reborn.status, 200);
  EXPECT_TRUE(seen.insert(reborn.Header("ETag")).second);
}

TEST_F(TilesTest, AWriteThroughOneReplicaChangesWhatTheOtherServes) {
  const std::string layer = Layer("tiles_replicas");
  Upload(layer, Points(20, false));
  // A second process on the same database; the two share nothing else that this test sets up.
  auto other = StartService(url_);
  const std::string tile = TilePath(layer, 0, 0, 0);
  // Both replicas have the tile cached at the same version.
  HttpReply a = GetTile(tile, "", svc_->port());
  HttpReply b = GetTile(tile, "", other->port());
  ASSERT_EQ(a.status, 200);
  // Equal tags from separate processes show that the tag does not depend on which replica answers.
  ASSERT_EQ(a.Header("ETag"), b.Header("ETag"));
  ASSERT_EQ(a.body, b.body);

  // The point lies far from the others, which sit between longitudes 0 and 20, and the PUT creates
  // it because no feature has the id `new` yet.
  auto put = Request(other->port(), "PUT", "/layers/" + layer + "/features/new",
                     R"({"geometry":{"type":"Point","coordinates":[-60,-30]},"properties":{}})");
  ASSERT_EQ(put->status, 200);
  HttpReply revalidated = GetTile(tile, a.Header("ETag"), svc_->port());
  EXPECT_EQ(revalidated.status, 200);
  EXPECT_NE(revalidated.Header("ETag"), a.Header("ETag"));
  // Asked without a tag, the first replica must also give up the bytes it served before, not
  // merely refuse to confirm the old tag.
  HttpReply fresh = GetTile(tile, "", svc_->port());
  EXPECT_EQ(fresh.Header("ETag"), revalidated.Header("ETag"));
  EXPECT_NE(fresh.body, a.body);
  EXPECT_EQ(GdalIds(fresh.body, 0, 0, 0).count("new"), 1u);
}

TEST_F(TilesTest, ALargeTileIsThinnedToASpreadSample) {
  auto thin = StartService(url_, {{"TILE_MAX_FEATURES", "100"}});
  const std::string layer = Layer("tiles_thinned");
  // 4000 points over the whole world, ids in the order of their longitude: the first rows by
  // id would all lie in the west.
  std::vector<std::string> features;
  for (int i = 0; i < 4000; ++i) {
    // Longitude grows by 0.08975 degrees per feature. Because 37 and 4000 share no factor, i * 37
    // % 4000 takes each value once, which scatters the latitudes: i = 1 gives -58.89, i = 109
    // wraps to 33 and gives -59.01.
    const double lon = -179.5 + 359.0 * i / 4000, lat = -60 + 120.0 * ((i * 37) % 4000) / 4000;
    features.push_back(
        FeatureText(fmt::format("f{:05d}", i),
                    fmt::format(R"({{"type":"Point","coordinates":[{},{}]}})", lon, lat), "{}"));
  }
  Upload(layer, features);
  // The pass without statistics has to come first, since ANALYZE leaves its results in place.
  // Thinning must work in both states.
  for (bool analyzed : {false, true}) {
    SCOPED_TRACE(analyzed ? "with statistics" : "without statistics");
    if (analyzed) Exec("ANALYZE " + sql::QI(layer));
    HttpReply reply = GetTile(TilePath(layer, 0, 0, 0), "", thin->port());
    ASSERT_EQ(reply.status, 200);
    std::set<std::string> ids = GdalIds(reply.body, 0, 0, 0);
    // The bounds are loose around the limit of 100, so the sample need not hit it exactly.
    EXPECT_GE(ids.size(), 30u);
    EXPECT_LE(ids.size(), 300u);
    // Spread: features from each quarter of the world's longitudes.
    int quarters[4] = {};
    // The number in the id gives the quarter: `f02500` becomes 2500 and falls in quarter 2. The
    // highest id, 3999, still falls in quarter 3.
    for (const auto& id : ids) ++quarters[std::stoi(id.substr(1)) / 1000];
    for (int q : quarters) EXPECT_GT(q, 0);
  }
  // A tile below the limit holds every feature.
  HttpReply deep = GetTile(TilePath(layer, 4, 8, 8), "", thin->port());
  ASSERT_EQ(deep.status, 200);
  EXPECT_EQ(GdalIds(deep.body, 4, 8, 8), DatabaseIds(layer, 4, 8, 8));
}

TEST_F(TilesTest, DocumentsLeadFromTheLandingPageToTheTiles) {
  const std::string layer = Layer("tiles_docs");
  Upload(layer, Points(10, false));
  json::Value landing = GetJSON("/ogc");
  std::string sets = LinkTarget(landing, "http://www.opengis.net/def/rel/ogc/1.0/tiling-schemes");
  ASSERT_EQ(sets, "/ogc/tileMatrixSets");
  json::Value list = GetJSON(sets);
  ASSERT_EQ(Member(list, "tileMatrixSets").as_list().size(), 1u);
  json::Value tms = GetJSON("/ogc/tileMatrixSets/WebMercatorQuad");
  // One matrix for each zoom from 0 to 24, in line with the 404 expected for zoom 25 above.
  EXPECT_EQ(Member(tms, "tileMatrices").as_list().size(), 25u);

  json::Value tilesets = GetJSON("/ogc/collections/" + layer + "/tiles");
  const json::Value& first = Member(tilesets, "tilesets").as_list().at(0);
  // The address is taken from the link and then fetched, so a self link that leads nowhere fails
  // the test.
  std::string tileset_target = LinkTarget(first, "self");
  json::Value tileset = GetJSON(tileset_target);
  EXPECT_EQ(Member(tileset, "tilejson"), json::Value("3.0.0"));
  const std::string origin = "http://127.0.0.1:" + std::to_string(svc_->port());
  // The placeholders must stand in the order row, then column, as in TilePath; swapped, a client
  // would fetch the wrong tiles.
  EXPECT_EQ(
      Member(tileset, "tiles").as_list().at(0),
      json::Value(origin + "/ogc/collections/" + layer + "/tiles/WebMercatorQuad/{z}/{y}/{x}"));
  EXPECT_EQ(Member(tileset, "bounds").as_list().size(), 4u);
  const json::Value& vector_layer = Member(tileset, "vector_layers").as_list().at(0);
  EXPECT_EQ(Member(Member(vector_layer, "fields"), "n"), json::Value("Number"));

  json::Value conformance = GetJSON("/ogc/conformance");
  bool tiles_core = false;
  for (const auto& c : Member(conformance, "conformsTo").as_list()) {
    tiles_core |= c.as_string() == "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/core";
  }
  EXPECT_TRUE(tiles_core);
  json::Value api = GetJSON("/ogc/api");
  EXPECT_FALSE(Member(Member(api, "paths"),
                      "/collections/{collectionId}/tiles/{tileMatrixSetId}/{tileMatrix}/"
                      "{tileRow}/{tileCol}")
                   .is_null());
}

}  // namespace
}  // namespace geodock::test
