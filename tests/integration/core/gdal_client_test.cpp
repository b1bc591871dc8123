// A real GIS client: GDAL's OAPIF driver lists the layers and copies one whole layer, page by
// page, into a GeoJSON file that must hold exactly what was uploaded.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "json/writer.hpp"
#include "support/read_fixture.hpp"
#include "support/shell.hpp"

namespace geodock::test {
namespace {
// Uploads a varied set of features, has the installed GDAL tools read them back over HTTP, and
// compares the copy with what was sent. Mixed builds the features as JSON text, which serves as
// the upload and, decoded again, as the expected result. The tools run as shell commands, and
// their exit codes are checked before their output is used. Features are matched by id, not by
// position, and SameJSON compares them by value, so GDAL may write numbers and key order its own
// way. Without both tools the test is skipped.
bool HaveGDAL() { return Shell("command -v ogr2ogr && command -v ogrinfo").first == 0; }

// 57 features of every geometry kind with string, integer, float, boolean and object
// properties; ids sort so that the first page shows every property with a value.
std::vector<std::string> Mixed() {
  std::vector<std::string> out;
  const char* geometries[] = {
      R"({"type":"Point","coordinates":[13.404954,52.520008]})",
      R"({"type":"LineString","coordinates":[[-0.1276,51.5072],[2.3522,48.8566],[4.9,52.37]]})",
      R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]})",
      R"({"type":"MultiPoint","coordinates":[[179.999999,-89.5],[-179.5,0.000001]]})",
      R"({"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[-5.25,6.125],[7,8]]]})",
      R"({"type":"MultiPolygon","coordinates":[[[[10,10],[11,10],[11,11],[10,10]]],[[[-10,-10],[-11,-10],[-11,-11],[-10,-10]]]]})",
      R"({"type":"Point","coordinates":[-122.419416,37.774929]})",
  };
  for (int i = 0; i < 57; ++i) {
    // The moduli differ so that the variants mix: i = 35 gives the name with escaped quotes, count
    // 34993, ratio -1e-7, open true, tags null and, as 35 % 7 is 0, the first Point. Doubled
    // braces are fmt's escape for single ones.
    std::string props = fmt::format(
        R"({{"name":"{}","count":{},"ratio":{},"open":{},"tags":{}}})",
        i % 5 == 0 ? "Stra\u00dfe \\\"Nord\\\" <" + std::to_string(i) + ">"
                   : "n" + std::to_string(i),
        i * 1000 - 7, i % 4 == 3 ? "-1e-7" : std::to_string(i) + ".25", i % 2 ? "true" : "false",
        i % 3 == 2 ? "null" : R"({"k":[1,2.5,"x"],"depth":{"i":)" + std::to_string(i) + "}}");
    // One id holds a slash, which separates path segments in a URL, and must still come back
    // unchanged.
    std::string id = i == 20 ? "a/20" : fmt::format("id{:03d}", i);
    out.push_back(FeatureText(id, geometries[i % 7], props));
  }
  return out;
}

// True when `a` and `b` are the same JSON, numbers compared by their value.
bool SameJSON(const json::Value& a, const json::Value& b) {
  using Kind = json::Value::Kind;
  // A number never equals a string of the same digits, and as_number, as_list and as_map below are
  // called only on the kind they fit.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNumber:
      // The texts may differ for one value, as 1 and 1.0 or -1e-7 and -0.0000001 do.
      return std::stod(a.as_number().text) == std::stod(b.as_number().text);
    case Kind::kList: {
      const auto &x = a.as_list(), &y = b.as_list();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!SameJSON(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::kMap: {
      const auto &x = a.as_map(), &y = b.as_map();
      // With equal sizes, finding each key of x in y proves that the key sets are the same; a null
      // member therefore does not match an absent one.
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        auto it = y.find(k);
        if (it == y.end() || !SameJSON(v, it->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

class GDALClientTest : public ReadTest {};

TEST_F(GDALClientTest, ListsLayersAndCopiesEveryFeatureExactly) {
  if (!HaveGDAL()) GTEST_SKIP() << "ogr2ogr and ogrinfo (gdal-bin) are not installed";
  Exec("DROP TABLE IF EXISTS gdal_mixed");
  const std::vector<std::string> uploaded = Mixed();
  Upload("gdal_mixed", uploaded);
  const std::string source = "OAPIF:http://127.0.0.1:" + std::to_string(svc_->port()) + "/ogc";

  auto [listed, layers] = Shell("ogrinfo -ro -q " + source);
  ASSERT_EQ(listed, 0) << layers;
  EXPECT_NE(layers.find(": gdal_mixed (title: gdal_mixed)"), std::string::npos) << layers;

  const auto out = std::filesystem::temp_directory_path() /
                   ("geodock-gdal-" + std::to_string(::getpid()) + ".geojson");
  // A file left by an earlier process with the same pid must not be taken for this run's copy.
  std::filesystem::remove(out);
  auto [copied, log] = Shell("ogr2ogr -f GeoJSON " + out.string() + " " + source + " gdal_mixed");
  ASSERT_EQ(copied, 0) << log;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  // The text is in memory by now, so a failed comparison below leaves no file behind.
  std::filesystem::remove(out);
  json::Value copy = DecodeJSON(text.str());

  std::map<std::string, json::Value> want;
  for (const auto& f : uploaded) {
    json::Value v = DecodeJSON(f);
    want[Member(v, "id").as_string()] = std::move(v);
  }
  const json::Value& features = Member(copy, "features");
  ASSERT_EQ(features.kind(), json::Value::Kind::kList) << text.str().substr(0, 300);
  // The equal count, the lookup in want and the check for repeats in seen together prove that each
  // uploaded feature came back exactly once.
  EXPECT_EQ(features.as_list().size(), uploaded.size());
  std::set<std::string> seen;
  for (const auto& f : features.as_list()) {
    // This is a copy, since the id has to be taken out before comparing: the uploaded properties
    // hold none.
    json::Map props = Member(f, "properties").as_map();
    std::string id = props["id"].as_string();  // the client keeps the feature id as a field
    props.erase("id");
    ASSERT_TRUE(want.count(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id << " twice";
    const json::Value& sent = want[id];
    EXPECT_TRUE(SameJSON(json::Value(props), Member(sent, "properties")))
        << id << ": " << json::ToJSON(json::Value(props));
    EXPECT_TRUE(SameJSON(Member(f, "geometry"), Member(sent, "geometry")))
        << id << ": " << json::ToJSON(Member(f, "geometry"));
  }
}

}  // namespace
}  // namespace geodock::test
