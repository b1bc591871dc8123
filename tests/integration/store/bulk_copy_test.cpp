// The COPY path of an upload into an empty layer: it takes a window only when the table reads
// COPY's text into exactly what the upsert statement's casts make, then stores the same rows,
// and it leaves the transaction as it was when it declines or its COPY fails.
#include "store/bulk_copy.hpp"

#include <gtest/gtest.h>

#include "feature/typing.hpp"
#include "sql/identifiers.hpp"
#include "store/layers.hpp"
#include "store/schema.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::Via;

struct Row {
  std::string id, id_json, geometry, props;
};

// Values COPY's text form must escape or could misread, of every type word, and a 3D geometry.
const std::vector<Row> kRows = {
    {"a", R"("a")", R"({"type":"Point","coordinates":[1.5,-0]})",
     R"({"s":"tab\there\nnew\rline \\N \\. back\\slash","n":1,"d":0.30000000000000004,)"
     R"("b":true,"j":{"k":["x\ty",null,1.50]},"keep":"x"})"},
    {"b\tc\\N", R"("b\tc\\N")", R"({"type":"Point","coordinates":[3,4,5]})",
     R"({"s":"\\N","d":-0,"b":false})"},
    {"é", R"("é")", R"({"type":"LineString","coordinates":[[0,0],[1,1]]})",
     R"({"s":"","n":-9223372036854775808,"j":["str"],"d":1e300})"},
};
const std::string kGeometryCollection =
    R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]})";

class BulkCopyTest : public test::UploadTest {
 protected:
  // Writes `rows` into `layer` by BulkCopy in one transaction, after `setup`; commits when it
  // took them. Returns whether it did.
  bool Copy(const std::string& layer, const std::vector<std::string>& setup,
            const std::vector<Row>& rows, int64_t srid) {
    Prepare(layer, setup);
    std::vector<PendingRow> pending;
    feature::ColTypes types;
    for (const Row& r : rows) {
      json::Map props = feature::normalizePropsMap(*feature::propsToMap(r.props));
      feature::MergePropTypes(types, props);
      pending.push_back({r.id, r.geometry, std::move(props), r.props.size(), nullptr});
    }
    auto tx = pg::Tx::Begin(*bg_, *db_);
    EXPECT_TRUE(tx.ok());
    EXPECT_TRUE(EnsureColumnsAndTypes(*bg_, *tx, layer, types).ok());
    UploadStatement statement(layer, srid, types);
    BulkCopy bulk;
    auto taken = bulk.Prepare(*bg_, *tx, statement, pending);
    if (taken.ok() && *taken) {
      EXPECT_TRUE(bulk.PreparedFor(statement));
      EXPECT_TRUE(bulk.Send(*bg_, *tx, statement).ok());
      taken = bulk.Finish(*bg_, *tx);
    }
    EXPECT_TRUE(taken.ok()) << taken.error().message();
    // Declined or failed, the transaction goes on as if nothing had been sent.
    EXPECT_TRUE(tx->conn().Exec(*bg_, "SELECT 1").ok());
    if (taken.ok() && *taken) {
      EXPECT_TRUE(tx->Commit(*bg_).ok());
    }
    return taken.ok() && *taken;
  }

  void Prepare(const std::string& layer, const std::vector<std::string>& setup) {
    ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
    for (std::string sql : setup) {
      if (size_t at = sql.find("$L"); at != std::string::npos) sql.replace(at, 2, sql::QI(layer));
      Query(sql);
    }
  }

  // The same rows written one at a time by the upsert statement.
  pg::Rows Upserted(const std::string& layer, const std::vector<std::string>& setup,
                    const std::vector<Row>& rows, int64_t srid) {
    Prepare(layer, setup);
    std::vector<std::string> features;
    for (const Row& r : rows) {
      features.push_back(Feature(r.geometry, r.props, "\"id\":" + r.id_json));
    }
    auto got = Upload(Via::kBody, layer, "", FeatureCollection(features), {WriteMode::kOneAtATime},
                      nullptr, srid);
    EXPECT_TRUE(got.status.ok()) << got.status.error().message();
    return DumpExact(layer);
  }
};

TEST_F(BulkCopyTest, TakesOnlyTablesThatStoreWhatTheStatementWould) {
  std::vector<Row> gc = kRows;
  gc[1].geometry = kGeometryCollection;
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::vector<Row> rows = kRows;
    int64_t srid = 4326;
    bool taken;
  } cases[] = {
      {"columns as the upload makes them", {}, kRows, 4326, true},
      {"another SRID", {}, kRows, 3857, true},
      {"a column with a default that no row holds",
       {"ALTER TABLE $L ADD COLUMN late text DEFAULT 'x'"},
       kRows,
       4326,
       true},
      {"integer instead of bigint", {"ALTER TABLE $L ADD COLUMN n integer"}, kRows, 4326, false},
      {"numeric instead of double", {"ALTER TABLE $L ADD COLUMN d numeric"}, kRows, 4326, false},
      {"text instead of jsonb", {"ALTER TABLE $L ADD COLUMN j text"}, kRows, 4326, false},
      {"a geometry type",
       {"ALTER TABLE $L ALTER COLUMN geom TYPE geometry(Geometry, 4326)"},
       kRows,
       4326,
       false},
      {"a trigger",
       {"CREATE OR REPLACE FUNCTION bulk_copy_keep() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN RETURN NEW; END'",
        "CREATE TRIGGER keep BEFORE INSERT ON $L FOR EACH ROW EXECUTE FUNCTION bulk_copy_keep()"},
       kRows,
       4326,
       false},
      {"a rule",
       {"CREATE RULE none AS ON INSERT TO $L WHERE false DO INSTEAD NOTHING"},
       kRows,
       4326,
       false},
      {"a geometry the database must parse", {}, gc, 4326, false},
      {"SRID 0", {}, kRows, 0, false},
      {"a row the table refuses",
       {"ALTER TABLE $L ADD COLUMN n bigint CHECK (n > 0)"},
       kRows,
       4326,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copied = Layer("bulk copied"), upserted = Layer("bulk upserted");
    EXPECT_EQ(Copy(copied, c.setup, c.rows, c.srid), c.taken);
    if (!c.taken) {
      EXPECT_TRUE(DumpExact(copied).empty());
      continue;
    }
    EXPECT_EQ(DumpExact(copied), Upserted(upserted, c.setup, c.rows, c.srid));
  }
}

}  // namespace
}  // namespace geodock::store
