// Layer tables and the single-row operations against PostGIS.
#include "store/layers.hpp"

#include <gtest/gtest.h>

#include "sql/ddl.hpp"
#include "sql/identifiers.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using LayersTest = test::StoreTest;

TEST_F(LayersTest, EnsureLayerKeepsCaseAndIsIdempotent) {
  for (std::string name : {"Roads", "Straßen 2", "-"}) {
    SCOPED_TRACE(name);
    Layer(name);
    ASSERT_TRUE(EnsureLayer(*bg_, *db_, name).ok());
    EXPECT_EQ(Columns(name), (pg::Rows{{"id", "text"}, {"geom", "geometry"}}));
    EXPECT_EQ(Indexes(name), (pg::Rows{{name + "_geom_gist"}, {name + "_pkey"}}));

    ASSERT_TRUE(Query("INSERT INTO " + sql::QI(name) + " VALUES ('a', 'POINT(1 2)')").empty());
    ASSERT_TRUE(EnsureLayer(*bg_, *db_, name).ok());
    EXPECT_EQ(Query("SELECT id FROM " + sql::QI(name)), (pg::Rows{{"a"}}));
    EXPECT_EQ(Indexes(name).size(), 2u);
  }
}

TEST_F(LayersTest, EnsureLayerDoesNotWaitForWritersOfAnExistingLayer) {
  std::string name = Layer("busy_layer");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, name).ok());
  auto writer = db_->Acquire(*bg_);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->Exec(*bg_, "BEGIN", {}).ok());
  ASSERT_TRUE((*writer)
                  ->Exec(*bg_, "INSERT INTO " + sql::QI(name) + " VALUES ('a', 'POINT(1 2)')", {})
                  .ok());  // holds ROW EXCLUSIVE until the end of its transaction
  auto soon =
      util::Context::WithDeadline(bg_, util::Context::Clock::now() + std::chrono::seconds(3));
  EXPECT_TRUE(EnsureLayer(*soon, *db_, name).ok());
  EXPECT_TRUE((*writer)->Exec(*bg_, "ROLLBACK", {}).ok());
}

TEST_F(LayersTest, EnsureLayerAddsOnlyTheIndexToAForeignTable) {
  std::string name = Layer("foreign_tbl");
  ASSERT_TRUE(Query("CREATE TABLE " + sql::QI(name) +
                    " (id text PRIMARY KEY, geom geometry NOT NULL, "
                    "extra int)")
                  .empty());
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, name).ok());
  EXPECT_EQ(Columns(name).size(), 3u);
  EXPECT_EQ(Indexes(name), (pg::Rows{{name + "_geom_gist"}, {name + "_pkey"}}));
}

// Names near the 63-byte limit: each layer gets a table and a spatial index of its own, including
// where a cut index name would have been another layer's table or been cut to its own table's.
TEST_F(LayersTest, LongNamesShareNoTableOrIndex) {
  const std::string base(60, 'a');
  const std::string layers[] = {Layer(base), Layer(base + "_ge"), Layer(std::string(63, 'b')),
                                Layer(std::string(62, 'b') + "c")};
  for (const auto& name : layers) ASSERT_TRUE(EnsureLayer(*bg_, *db_, name).ok()) << name;
  for (const auto& name : layers) {
    EXPECT_TRUE(TableExists(name)) << name;
    // The server names (and, cut, numbers) the primary key's index itself.
    auto indexes = Indexes(name);
    ASSERT_EQ(indexes.size(), 2u) << name;
    EXPECT_EQ(indexes[0][0], sql::GistIndexName(name));
  }
  EXPECT_EQ(EnsureLayer(*bg_, *db_, std::string(63, 'b') + "bbb").error().message(),
            "invalid layer name");
}

// A usual index name already held by another relation is not silently skipped, and a table
// that has a spatial index under another name (an older, cut one) gets no second one.
TEST_F(LayersTest, SpatialIndexIsFoundByWhatItIsNotByName) {
  std::string squatter = Layer("held_geom_gist");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, squatter).ok());
  std::string held = Layer("held");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, held).ok());
  EXPECT_EQ(Indexes(held), (pg::Rows{{sql::HashedGistIndexName(held)}, {"held_pkey"}}));
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, held).ok());
  EXPECT_EQ(Indexes(held).size(), 2u);

  std::string old = Layer("older_layer");
  Query("CREATE TABLE older_layer (id text PRIMARY KEY, geom geometry NOT NULL)");
  Query("CREATE INDEX older_cut_name ON older_layer USING GIST (geom)");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, old).ok());
  EXPECT_EQ(Indexes(old), (pg::Rows{{"older_cut_name"}, {"older_layer_pkey"}}));
}

TEST_F(LayersTest, RejectionsAndMissingThings) {
  std::string name = Layer("single_rows");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, name).ok());
  ASSERT_TRUE(Query("INSERT INTO " + sql::QI(name) +
                    " VALUES ('7', ST_SetSRID('POINT(1 2)'::geometry, 4326))")
                  .empty());

  auto geom = GetGeometry(*bg_, *db_, name, "7");
  ASSERT_TRUE(geom.ok()) << geom.error().message();
  EXPECT_EQ(*geom, R"({"type":"Point","coordinates":[1,2]})");

  struct Case {
    const char* what;
    std::string layer, id, want;
  } cases[] = {
      {"empty layer", "", "7", "invalid layer name"},
      {"bad layer", "a;b", "7", "invalid layer name"},
      {"blank id", name, " \t\u3000", "missing id"},
      {"padded id", name, " 7 ", "feature not found"},
      {"unknown id", name, "8", "feature not found"},
      {"no table", "no_such_layer", "7",
       "ERROR: relation \"no_such_layer\" does not exist (SQLSTATE 42P01)"},
  };
  for (const Case& c : cases) {
    auto got = GetGeometry(*bg_, *db_, c.layer, c.id);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message(), c.want) << c.what;
  }
  EXPECT_EQ(EnsureLayer(*bg_, *db_, "").error().message(), "invalid layer name");
  // DeleteOne checks the id first.
  EXPECT_EQ(DeleteOne(*bg_, *db_, "", " ").error().message(), "missing id");
  EXPECT_EQ(DeleteOne(*bg_, *db_, "a;b", "7").error().message(), "invalid layer name");
  EXPECT_EQ(DeleteOne(*bg_, *db_, "no_such_layer", "7").error().code(), "42P01");

  EXPECT_TRUE(DeleteOne(*bg_, *db_, name, " 7 ").ok());  // no such row: still a success
  EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(name)), (pg::Rows{{"1"}}));
  EXPECT_TRUE(DeleteOne(*bg_, *db_, name, "7").ok());
  EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(name)), (pg::Rows{{"0"}}));
}

}  // namespace
}  // namespace geodock::store
