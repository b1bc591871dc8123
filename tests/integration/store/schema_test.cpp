// Columns added, widened and left alone inside a transaction; the unique index of the id column.
#include "store/schema.hpp"

#include <gtest/gtest.h>

#include "sql/ddl.hpp"
#include "sql/identifiers.hpp"
#include "store/layers.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using SchemaTest = test::StoreTest;

TEST_F(SchemaTest, EvolutionMatrix) {
  struct Case {
    const char* existing;  // column type in the database; nullptr: no such column
    const char* desired;
    const char* want;  // udt_name afterwards
  } cases[] = {
      {nullptr, "text", "text"},
      {nullptr, "bigint", "int8"},
      {nullptr, "double precision", "float8"},
      {nullptr, "boolean", "bool"},
      {nullptr, "jsonb", "jsonb"},
      {"bigint", "double precision", "float8"},
      {"bigint", "text", "text"},
      {"bigint", "boolean", "int8"},
      {"bigint", "jsonb", "int8"},
      {"double precision", "bigint", "float8"},
      {"double precision", "text", "text"},
      {"boolean", "text", "text"},
      {"boolean", "bigint", "bool"},
      {"jsonb", "text", "text"},
      {"text", "bigint", "text"},
      {"text", "jsonb", "text"},
      {"integer", "text", "text"},
      {"integer", "bigint", "int4"},
      {"varchar(5)", "double precision", "varchar"},
  };
  std::string layer = Layer("Schema Matrix");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  feature::ColTypes col_types;
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    names.push_back("c" + std::to_string(i));
    if (cases[i].existing) {
      Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN " + names[i] + " " + cases[i].existing);
    }
    col_types[names[i]] = cases[i].desired;
  }
  col_types["Mixed_Case"] = "bigint";
  col_types["ignored_null"] = "";
  col_types["1bad"] = "text";  // fails the column pattern: skipped
  Query("INSERT INTO " + sql::QI(layer) + " (id, geom, c5, c6) VALUES ('r', 'POINT(0 0)', 7, 8)");

  auto tx = pg::Tx::Begin(*bg_, *db_);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(EnsureColumnsAndTypes(*bg_, *tx, layer, col_types).ok());
  // The transaction sees its own changes.
  auto c0 = getColumnType(*bg_, *tx, layer, "c0");
  ASSERT_TRUE(c0.ok());
  EXPECT_TRUE(c0->exists);
  EXPECT_EQ(c0->word, "text");
  ASSERT_TRUE(tx->Commit(*bg_).ok());

  pg::Rows columns = Columns(layer);
  std::map<std::string, std::string> udt;
  for (const auto& row : columns) udt[*row[0]] = *row[1];
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(udt[names[i]], cases[i].want)
        << (cases[i].existing ? cases[i].existing : "(none)") << " -> " << cases[i].desired;
  }
  EXPECT_EQ(udt["Mixed_Case"], "int8");
  EXPECT_EQ(udt.count("ignored_null"), 0u);
  EXPECT_EQ(udt.count("1bad"), 0u);
  // Stored values were converted, not lost.
  EXPECT_EQ(Query("SELECT c5, c6 FROM " + sql::QI(layer)), (pg::Rows{{"7", "8"}}));
}

// One evolution over the calls of a transaction: each call must leave the table as a fresh
// EnsureColumnsAndTypes would, whatever the earlier calls saw or did.
TEST_F(SchemaTest, EvolutionAcrossCallsOfOneTransaction) {
  std::string layer = Layer("schema_evolution");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN old integer");
  auto tx = pg::Tx::Begin(*bg_, *db_);
  ASSERT_TRUE(tx.ok());
  SchemaEvolution evolution(layer);
  struct Step {
    feature::ColTypes wanted;
    bool fallback_first;  // the type fallback turns `a` to text before the call
    pg::Rows columns;     // name, udt_name afterwards
  } steps[] = {
      {{{"a", "bigint"}, {"old", "bigint"}},
       false,
       {{"id", "text"}, {"geom", "geometry"}, {"old", "int4"}, {"a", "int8"}}},
      {{{"a", "bigint"}, {"b", "text"}, {"old", "bigint"}},
       false,
       {{"id", "text"}, {"geom", "geometry"}, {"old", "int4"}, {"a", "int8"}, {"b", "text"}}},
      // Added by an earlier call, widened by a later one.
      {{{"a", "double precision"}, {"b", "text"}, {"old", "text"}},
       false,
       {{"id", "text"}, {"geom", "geometry"}, {"old", "text"}, {"a", "float8"}, {"b", "text"}}},
      // After the fallback, a new column and a text wish for the column it turned.
      {{{"a", "text"}, {"b", "text"}, {"c", "boolean"}, {"old", "text"}},
       true,
       {{"id", "text"},
        {"geom", "geometry"},
        {"old", "text"},
        {"a", "text"},
        {"b", "text"},
        {"c", "bool"}}},
      {{{"a", "text"}, {"b", "text"}, {"c", "text"}, {"d", "jsonb"}, {"old", "text"}},
       false,
       {{"id", "text"},
        {"geom", "geometry"},
        {"old", "text"},
        {"a", "text"},
        {"b", "text"},
        {"c", "text"},
        {"d", "jsonb"}}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].fallback_first) {
      ASSERT_TRUE(alterColumnType(*bg_, *tx, layer, "a", "text").ok());
    }
    ASSERT_TRUE(evolution.Ensure(*bg_, *tx, steps[i].wanted).ok());
    EXPECT_EQ(tx->conn()
                  .Query(*bg_,
                         "SELECT column_name::text, udt_name::text FROM information_schema.columns "
                         "WHERE table_schema = 'public' AND table_name = $1 "
                         "ORDER BY ordinal_position",
                         {layer})
                  .value(),
              steps[i].columns);
  }
  // A word that is none of the five still fails, after the columns before it were ensured.
  auto bad = evolution.Ensure(*bg_, *tx, {{"a", "text"}, {"e", "bigint"}, {"f", "int; DROP"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid column type");
  EXPECT_TRUE(getColumnType(*bg_, *tx, layer, "e")->exists);
}

// Until a transaction has changed the table itself, others may add columns to it: a column
// missing when the evolution last read the catalogue is looked up again before it is added.
TEST_F(SchemaTest, EvolutionSeesColumnsAddedByOthersBeforeItHoldsTheTable) {
  std::string layer = Layer("schema_evolution_others");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN a bigint, ADD COLUMN b bigint");
  auto tx = pg::Tx::Begin(*bg_, *db_);
  ASSERT_TRUE(tx.ok());
  SchemaEvolution evolution(layer);
  ASSERT_TRUE(evolution.Ensure(*bg_, *tx, {{"a", "bigint"}}).ok());
  ASSERT_TRUE(evolution.Ensure(*bg_, *tx, {{"a", "bigint"}, {"b", "bigint"}}).ok());  // reads all
  Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN z bigint");  // another transaction
  ASSERT_TRUE(
      evolution.Ensure(*bg_, *tx, {{"a", "bigint"}, {"b", "bigint"}, {"z", "double precision"}})
          .ok());
  ASSERT_TRUE(tx->Commit(*bg_).ok());
  EXPECT_EQ(
      Columns(layer),
      (pg::Rows{
          {"id", "text"}, {"geom", "geometry"}, {"a", "int8"}, {"b", "int8"}, {"z", "float8"}}));
}

TEST_F(SchemaTest, RollbackTakesColumnsTypesAndIndexAway) {
  std::string layer = Layer("schema_rollback");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN n bigint");
  {
    auto tx = pg::Tx::Begin(*bg_, *db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(EnsureColumnsAndTypes(*bg_, *tx, layer, {{"n", "text"}, {"code", "text"}}).ok());
    ASSERT_TRUE(EnsureUniqueIndex(*bg_, *tx, layer, "code").ok());
  }
  EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"}, {"geom", "geometry"}, {"n", "int8"}}));
  EXPECT_EQ(Indexes(layer).size(), 2u);
}

TEST_F(SchemaTest, UniqueIndex) {
  std::string layer = Layer("Straßen");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN name text, ADD COLUMN dup text");
  Query("INSERT INTO " + sql::QI(layer) +
        " VALUES ('a', 'POINT(0 0)', 'x', 'same'), "
        "('b', 'POINT(0 0)', 'y', 'same')");
  auto tx = pg::Tx::Begin(*bg_, *db_);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(EnsureUniqueIndex(*bg_, *tx, layer, "name").ok());
  ASSERT_TRUE(EnsureUniqueIndex(*bg_, *tx, layer, "name").ok());  // exists already: no-op
  for (const char* bad : {"", "1st", "a b"}) {
    EXPECT_EQ(EnsureUniqueIndex(*bg_, *tx, layer, bad).error().message(),
              "invalid layer or column name");
  }
  EXPECT_EQ(EnsureUniqueIndex(*bg_, *tx, "a;b", "name").error().message(),
            "invalid layer or column name");
  ASSERT_TRUE(tx->Commit(*bg_).ok());
  EXPECT_EQ(Indexes(layer),
            (pg::Rows{{"Stra_en_name_uidx"}, {layer + "_geom_gist"}, {layer + "_pkey"}}));

  auto tx2 = pg::Tx::Begin(*bg_, *db_);
  ASSERT_TRUE(tx2.ok());
  auto st = EnsureUniqueIndex(*bg_, *tx2, layer, "dup");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code(), "23505");
}

// "a b", "a-b" and "a_b" share the usual unique index name; each still gets an index of its own.
TEST_F(SchemaTest, LayersWhoseIndexNamesMeetEachGetTheirUniqueIndex) {
  for (std::string layer : {Layer("a b"), Layer("a-b"), Layer("a_b")}) {
    ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
    auto tx = pg::Tx::Begin(*bg_, *db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(EnsureColumnsAndTypes(*bg_, *tx, layer, {{"code", "text"}}).ok());
    ASSERT_TRUE(EnsureUniqueIndex(*bg_, *tx, layer, "code").ok());
    ASSERT_TRUE(EnsureUniqueIndex(*bg_, *tx, layer, "code").ok());
    ASSERT_TRUE(tx->Commit(*bg_).ok());
    EXPECT_EQ(Query("SELECT count(*) FROM pg_index WHERE indrelid = $1::regclass AND indisunique "
                    "AND indkey[0] = (SELECT attnum FROM pg_attribute WHERE attrelid = "
                    "$1::regclass AND attname = 'code')",
                    {sql::QI(layer)}),
              (pg::Rows{{"1"}}))
        << layer;
  }
  EXPECT_EQ(
      Indexes("a-b"),
      (pg::Rows{{"a-b_geom_gist"}, {"a-b_pkey"}, {sql::HashedUniqueIndexName("a-b", "code")}}));
}

}  // namespace
}  // namespace geodock::store
