// An upload into an empty layer builds the layer's spatial index and its primary key once at the
// end; one into a layer holding rows leaves them alone. Either way the layer ends with the same
// indexes and constraints, and a failed upload leaves them as they were.
#include "store/deferred_indexes.hpp"

#include <gtest/gtest.h>

#include "sql/ddl.hpp"
#include "sql/identifiers.hpp"
#include "store/layers.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::Point;
using test::Via;

class DeferredIndexTest : public test::UploadTest {
 protected:
  // The primary key's index: its object id, then the statement that creates it; and the
  // constraint's name and definition.
  pg::Rows PrimaryKey(const std::string& layer) {
    return Query(
        "SELECT k.conindid::text, pg_get_indexdef(k.conindid), k.conname, "
        "pg_get_constraintdef(k.oid) FROM pg_constraint k WHERE k.conrelid = $1::regclass AND "
        "k.contype = 'p'",
        {sql::LayerRegclass(layer)});
  }

  // Each GiST index of the layer: its object id, then the statement that creates it.
  pg::Rows SpatialIndexes(const std::string& layer) {
    return Query(
        "SELECT c.oid::text, pg_get_indexdef(c.oid) FROM pg_index i JOIN pg_class c ON c.oid = "
        "i.indexrelid JOIN pg_am am ON am.oid = c.relam WHERE i.indrelid = $1::regclass AND "
        "am.amname = 'gist'",
        {sql::LayerRegclass(layer)});
  }
};

TEST_F(DeferredIndexTest, BuiltOnceIntoAnEmptyLayerAndLeftAloneOtherwise) {
  const std::string good = FeatureCollection(
      {Feature(Point(1), R"({"n":1})", R"("id":"a")"), Feature(Point(2), R"({"n":2})")});
  const std::string bad = FeatureCollection(
      {Feature(Point(1), R"({"n":1})", R"("id":"a")"), R"({"type":"Feature","properties":{}})"});
  struct Case {
    const char* name;
    bool holds_rows;
    const std::string& geojson;
    bool rebuilt;  // the index object was replaced by a new one
  };
  const Case cases[] = {
      {"empty layer", false, good, true},
      {"layer holding rows", true, good, false},
      {"failed upload into an empty layer", false, bad, false},
  };
  for (const Case& c : cases) {
    for (Via via : {Via::kBody, Via::kStream}) {
      SCOPED_TRACE(std::string(c.name) + " via " + test::Name(via));
      // A name whose usual index name is taken elsewhere: the index set aside is the one it has.
      const std::string layer = Layer("deferred layer");
      const std::string taken = Layer("deferred layer_geom_gist");
      ASSERT_TRUE(Query("CREATE TABLE " + sql::QI(taken) + " (x int)").empty());
      ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
      if (c.holds_rows) {
        ASSERT_TRUE(
            Query("INSERT INTO " + sql::QI(layer) + " VALUES ('held', 'POINT(0 0)')").empty());
      }
      const pg::Rows before = SpatialIndexes(layer);
      ASSERT_EQ(before.size(), 1u);
      ASSERT_NE(before[0][1]->find(sql::HashedGistIndexName(layer)), std::string::npos);
      const pg::Rows key_before = PrimaryKey(layer);
      ASSERT_EQ(key_before.size(), 1u);

      auto result = Upload(via, layer, "", c.geojson, {});
      EXPECT_EQ(result.status.ok(), &c.geojson == &good);

      const pg::Rows after = SpatialIndexes(layer);
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0][1], before[0][1]);
      EXPECT_EQ(after[0][0] != before[0][0], c.rebuilt);
      const pg::Rows key_after = PrimaryKey(layer);
      ASSERT_EQ(key_after.size(), 1u);
      EXPECT_EQ(std::vector(key_after[0].begin() + 1, key_after[0].end()),
                std::vector(key_before[0].begin() + 1, key_before[0].end()));
      EXPECT_EQ(key_after[0][0] != key_before[0][0], c.rebuilt);
      if (result.status.ok()) {
        auto found = Query("SELECT count(*) FROM " + sql::QI(layer) +
                           " WHERE geom && ST_MakeEnvelope(1.5, -0.5, 2.5, 0.5)");
        EXPECT_EQ(found, (pg::Rows{{"1"}}));
      }
    }
  }
}

// The key is back before the first statement that names it: a repeated id, a row the COPY
// cannot take, or the one-at-a-time writer. A key that cannot be made again as it was (another
// table refers to it) stays in place. Every upload still upserts by id.
TEST_F(DeferredIndexTest, TheKeyIsBackBeforeAnyStatementNeedsIt) {
  const std::string repeated = FeatureCollection({Feature(Point(1), R"({"n":1})", R"("id":"a")"),
                                                  Feature(Point(2), R"({"n":2})", R"("id":"b")"),
                                                  Feature(Point(3), R"({"n":3})", R"("id":"a")")});
  const std::string collection = FeatureCollection(
      {Feature(Point(1), R"({"n":1})", R"("id":"a")"),
       Feature(R"({"type":"GeometryCollection","geometries":[]})", R"({"n":2})", R"("id":"b")"),
       Feature(Point(3), R"({"n":3})", R"("id":"a")")});
  struct Case {
    const char* name;
    const std::string& geojson;
    UpsertOptions options;
    bool referenced;
    bool rebuilt;  // the key's index was replaced by a new one
  } cases[] = {
      {"repeated id", repeated, {}, false, true},
      {"a geometry COPY leaves to the database", collection, {}, false, true},
      {"one at a time", repeated, {WriteMode::kOneAtATime}, false, false},
      {"referenced by another table", repeated, {}, true, false},
  };
  for (const Case& c : cases) {
    for (Via via : {Via::kBody, Via::kStream}) {
      SCOPED_TRACE(std::string(c.name) + " via " + test::Name(via));
      const std::string referring = Layer("deferred_key_ref");  // dropped first
      const std::string layer = Layer("deferred_key");
      ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
      if (c.referenced) {
        Query("CREATE TABLE " + sql::QI(referring) + " (r text REFERENCES " + sql::QI(layer) +
              " (id))");
      }
      const pg::Rows key_before = PrimaryKey(layer);
      auto result = Upload(via, layer, "", c.geojson, c.options);
      ASSERT_TRUE(result.status.ok()) << result.status.error().message();
      EXPECT_EQ(result.count, 3);
      EXPECT_EQ(Query("SELECT id, n::text FROM " + sql::QI(layer) + " ORDER BY id"),
                (pg::Rows{{"a", "3"}, {"b", "2"}}));
      const pg::Rows key_after = PrimaryKey(layer);
      ASSERT_EQ(key_after.size(), 1u);
      EXPECT_EQ(key_after[0][3], key_before[0][3]);
      EXPECT_EQ(key_after[0][0] != key_before[0][0], c.rebuilt);
    }
  }
}

// A hand-made table whose GiST index belongs to an exclusion constraint: the constraint's index
// stays (it cannot be dropped alone) and still judges every row; the layer's own is rebuilt.
TEST_F(DeferredIndexTest, AConstraintsIndexStaysInPlace) {
  const std::string layer = Layer("deferred_excluding");
  ASSERT_TRUE(Query("CREATE TABLE " + sql::QI(layer) +
                    " (id text PRIMARY KEY, geom geometry NOT NULL, "
                    "EXCLUDE USING gist (geom WITH &&))")
                  .empty());
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());  // adds no index: it has a GiST one
  const pg::Rows before = SpatialIndexes(layer);
  ASSERT_EQ(before.size(), 1u);

  auto apart =
      Upload(Via::kBody, layer, "", FeatureCollection({Feature(Point(1)), Feature(Point(5))}), {});
  ASSERT_TRUE(apart.status.ok()) << apart.status.error().message();
  EXPECT_EQ(SpatialIndexes(layer), before);

  Query("DELETE FROM " + sql::QI(layer));
  auto overlapping =
      Upload(Via::kStream, layer, "",
             FeatureCollection({Feature(Point(1)), Feature(Point(1), R"({"n":1})")}), {});
  EXPECT_FALSE(overlapping.status.ok());
  EXPECT_EQ(SpatialIndexes(layer), before);
}

// Two uploads into one new layer at once: the first keeps the table to itself, the second waits
// and then writes into a layer that holds rows. Neither fails, nothing is lost.
TEST_F(DeferredIndexTest, ConcurrentUploadsIntoOneEmptyLayer) {
  const std::string layer = Layer("deferred_concurrent");
  std::vector<std::string> first, second;
  for (int i = 0; i < 500; ++i) {
    first.push_back(Feature(Point(i), R"({"a":1})", "\"id\":\"a" + std::to_string(i) + "\""));
    second.push_back(Feature(Point(i), R"({"b":"x"})", "\"id\":\"b" + std::to_string(i) + "\""));
  }
  store::UpsertCount results[2];
  std::thread one(
      [&] { results[0] = Upload(Via::kStream, layer, "", FeatureCollection(first), {}); });
  std::thread two(
      [&] { results[1] = Upload(Via::kBody, layer, "", FeatureCollection(second), {}); });
  one.join();
  two.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.status.ok()) << r.status.error().message();
    EXPECT_EQ(r.count, 500);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(layer)), (pg::Rows{{"1000"}}));
  EXPECT_EQ(SpatialIndexes(layer).size(), 1u);
}

}  // namespace
}  // namespace geodock::store
