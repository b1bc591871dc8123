// Uploading rows that are already stored: a row that would come out byte for byte the same is
// left as it is, and any difference at all, even one the types' own equality ignores, is
// written.
#include <gtest/gtest.h>

#include "sql/identifiers.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::Name;
using test::Via;

class ReuploadTest : public test::UploadTest {
 protected:
  // id -> the row version's transaction id.
  std::map<std::string, std::string> Versions(const std::string& layer) {
    std::map<std::string, std::string> out;
    for (const auto& row : Query("SELECT id, xmin::text FROM " + sql::QI(layer)))
      out[*row[0]] = *row[1];
    return out;
  }
};

// The feature of row `key` with `geometry` and the property members `more`.
std::string Row(const std::string& key, const std::string& geometry, const std::string& more) {
  return Feature(geometry, R"({"key":")" + key + "\"" + more + "}");
}

TEST_F(ReuploadTest, OnlyRowsThatChangeAreWritten) {
  const std::string point = R"({"type":"Point","coordinates":[1,2]})";
  const std::vector<std::string> first = {
      Row("same", point, R"(,"d":0.5,"j":{"a":1},"s":"x")"),
      Row("same-null", point, R"(,"d":null)"),
      Row("zero", point, R"(,"d":0.0)"),
      Row("json", point, R"(,"j":{"a":1.0})"),
      Row("text", point, R"(,"s":"x")"),
      Row("geometry", point, ""),
      Row("gone", point, R"(,"s":"x")"),
  };
  std::vector<std::string> second = first;
  second[2] = Row("zero", point, R"(,"d":-0.0)");        // equal as doubles
  second[3] = Row("json", point, R"(,"j":{"a":1.00})");  // equal as JSON numbers
  second[4] = Row("text", point, R"(,"s":"x ")");
  second[5] = Row("geometry", R"({"type":"Point","coordinates":[1,2.0000000000000004]})", "");
  second[6] = Row("gone", point, R"(,"s":null)");
  const std::set<std::string> changed = {"zero", "json", "text", "geometry", "gone"};

  for (Via via : {Via::kBody, Via::kStream}) {
    SCOPED_TRACE(Name(via));
    const std::string layer = Layer("reupload"), fresh = Layer("reupload_fresh");
    ASSERT_TRUE(Upload(via, layer, "key", FeatureCollection(first), {}).status.ok());
    auto before = Versions(layer);
    ASSERT_TRUE(Upload(via, layer, "key", FeatureCollection(second), {}).status.ok());
    ASSERT_TRUE(Upload(via, fresh, "key", FeatureCollection(second), {}).status.ok());

    EXPECT_EQ(DumpExact(layer), DumpExact(fresh));
    for (const auto& [id, version] : Versions(layer)) {
      EXPECT_EQ(version != before.at(id), changed.contains(id)) << id;
    }
  }
}

}  // namespace
}  // namespace geodock::store
