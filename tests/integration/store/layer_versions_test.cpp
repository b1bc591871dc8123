// Layer versions: every committed write to a layer gives it a new version, in the transaction of
// the write; reads, writes that change nothing and failed writes leave it as it was.
#include "store/layer_versions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "feature/feature.hpp"
#include "sql/identifiers.hpp"
#include "store/drivers.hpp"
#include "store/layers.hpp"
#include "store/reads.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::Point;
using test::Via;

class LayerVersionsTest : public test::UploadTest {
 protected:
  int64_t Version(const std::string& layer) {
    auto v = ReadLayerVersion(*bg_, *db_, layer);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : -1;
  }
  util::Status Put(const std::string& layer, const std::string& id, const std::string& geometry) {
    feature::Feature f;
    f.geometry = geometry;
    f.properties = R"({"n":1})";
    return UpsertOne(*bg_, *db_, layer, id, 4326, f);
  }
};

TEST_F(LayerVersionsTest, EveryCommittedWriteAndOnlyThat) {
  const std::string layer = Layer("versioned");
  const std::string one = FeatureCollection({Feature(Point(1, 2), R"({"k":"a"})", R"("id":"a")")});
  std::set<int64_t> seen{Version(layer)};
  struct Step {
    const char* what;
    std::function<bool()> write;  // true when it succeeded
    bool changes;
  } steps[] = {
      {"create", [&] { return EnsureLayer(*bg_, *db_, layer).ok(); }, true},
      {"create again", [&] { return EnsureLayer(*bg_, *db_, layer).ok(); }, false},
      {"upload body", [&] { return Upload(Via::kBody, layer, "", one, {}).status.ok(); }, true},
      {"upload stream", [&] { return Upload(Via::kStream, layer, "", one, {}).status.ok(); }, true},
      {"failed upload",
       [&] {
         return Upload(Via::kStream, layer, "",
                       FeatureCollection({Feature(Point(1, 2)), R"({"type":"Feature"})"}), {})
             .status.ok();
       },
       false},
      {"put", [&] { return Put(layer, "b", Point(3, 4)).ok(); }, true},
      {"failed put", [&] { return Put(layer, "b", R"({"type":"Point","coordinates":"x"})").ok(); },
       false},
      {"read",
       [&] {
         FeaturePage page;
         return ReadFeatures(*bg_, *db_, layer, page,
                             [](std::string_view, std::string_view) { return util::Ok(); })
             .ok();
       },
       false},
      {"delete", [&] { return DeleteOne(*bg_, *db_, layer, "b").ok(); }, true},
      {"delete of a missing row", [&] { return DeleteOne(*bg_, *db_, layer, "b").ok(); }, false},
      {"drop", [&] { return DropLayer(*bg_, *db_, layer).ok(); }, true},
      {"re-create", [&] { return EnsureLayer(*bg_, *db_, layer).ok(); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const int64_t before = Version(layer);
    const bool ok = step.write();
    const int64_t after = Version(layer);
    if (step.changes) {
      EXPECT_TRUE(ok);
      // Never a version seen before, not even one of the layer before it was dropped.
      EXPECT_TRUE(seen.insert(after).second) << after;
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(LayerVersionsTest, TheVersionCommitsWithTheWriteNotBefore) {
  const std::string layer = Layer("versioned_tx");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  // Not empty, so the upload keeps the spatial index (and readers of the table) where they are.
  ASSERT_TRUE(Query("INSERT INTO " + sql::QI(layer) + " VALUES ('first', 'POINT(0 0)')").empty());
  const int64_t before = Version(layer);
  // A writer holding the layer's rows keeps the upload from committing; meanwhile the version a
  // reader sees stays the old one.
  auto blocker = db_->Acquire(*bg_);
  ASSERT_TRUE(blocker.ok());
  ASSERT_TRUE((*blocker)->Exec(*bg_, "BEGIN").ok());
  ASSERT_TRUE(
      (*blocker)->Exec(*bg_, "LOCK TABLE geodock.layer_versions IN SHARE ROW EXCLUSIVE MODE").ok());
  std::thread upload([&] {
    EXPECT_TRUE(Upload(Via::kBody, layer, "",
                       FeatureCollection({Feature(Point(5, 6), "", R"("id":"c")")}), {})
                    .status.ok());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Version(layer), before);
  EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(layer)), (pg::Rows{{"1"}}));
  ASSERT_TRUE((*blocker)->Exec(*bg_, "ROLLBACK").ok());
  upload.join();
  EXPECT_NE(Version(layer), before);
  EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(layer)), (pg::Rows{{"2"}}));
}

}  // namespace
}  // namespace geodock::store
