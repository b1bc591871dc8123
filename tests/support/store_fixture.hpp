// The fixtures of the feature-store tests: StoreTest looks at layer tables and drops the ones a
// test made; UploadTest runs one upload through either driver in either write mode and records
// everything it left behind, so that outcomes can be compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "feature/feature.hpp"
#include "json/source.hpp"
#include "pg/pool.hpp"
#include "sql/identifiers.hpp"
#include "store/drivers.hpp"
#include "store/layer_versions.hpp"
#include "support/database_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {

class StoreTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // What start-up makes: every write of the store bumps a layer version.
    auto versions = store::EnsureLayerVersions(*bg_, *db_);
    ASSERT_TRUE(versions.ok()) << versions.error().message();
  }
  void TearDown() override {
    for (const auto& t : dropped_) (void)db_->Exec(*bg_, "DROP TABLE IF EXISTS " + sql::QI(t));
  }

  // A layer name that is dropped before the test and after it.
  std::string Layer(const std::string& name) {
    dropped_.push_back(name);
    EXPECT_TRUE(db_->Exec(*bg_, "DROP TABLE IF EXISTS " + sql::QI(name)).ok());
    return name;
  }

  bool TableExists(const std::string& layer) {
    return Query(
               "SELECT 1 FROM information_schema.tables WHERE table_schema = 'public' AND "
               "table_name = $1",
               {layer})
               .size() == 1;
  }

  // Column name -> udt_name, in column order.
  pg::Rows Columns(const std::string& layer) {
    return Query(
        "SELECT column_name, udt_name FROM information_schema.columns WHERE "
        "table_schema = 'public' AND table_name = $1 ORDER BY ordinal_position",
        {layer});
  }

  // Index names of the table, sorted.
  pg::Rows Indexes(const std::string& layer) {
    return Query(
        "SELECT indexname FROM pg_indexes WHERE schemaname = 'public' AND tablename = $1 "
        "ORDER BY indexname",
        {layer});
  }

 private:
  std::vector<std::string> dropped_;
};

// How an upload reaches the store: a decoded JSON body, or a stream read feature by feature.
enum class Via { kBody, kStream };

inline const char* Name(Via via) { return via == Via::kBody ? "body" : "stream"; }
inline const char* Name(store::WriteMode m) {
  return m == store::WriteMode::kPipelined ? "pipelined" : "one-at-a-time";
}

// Everything an upload leaves behind.
struct Outcome {
  int64_t count = 0;
  std::string error;  // empty on success
  pg::Rows columns;   // name, udt_name
  pg::Rows indexes;
  pg::Rows rows;  // id, hex EWKB of geom, the other columns as JSON
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "count " << o.count << ", error '" << o.error << "', columns";
  for (const auto& c : o.columns) os << " " << *c[0] << ":" << *c[1];
  os << ", " << o.rows.size() << " rows";
  for (const auto& r : o.rows) os << "\n  " << r[0].value_or("NULL") << " " << r[2].value_or("");
  return os;
}

class UploadTest : public StoreTest {
 protected:
  // Uploads the collection text `geojson` into `layer`, as a JSON body's "geojson" member or as
  // a stream.
  store::UpsertCount Upload(Via via, const std::string& layer, const std::string& id_field,
                            const std::string& geojson, const store::UpsertOptions& options,
                            const util::Context* ctx = nullptr, int64_t srid = 4326) {
    const util::Context& c = ctx ? *ctx : *bg_;
    if (via == Via::kStream) {
      json::StringSource source(geojson);
      return store::UpsertFeatureCollectionStream(c, *db_, layer, srid, id_field, source, options);
    }
    auto req = feature::DecodeUpsertFCRequest(JSONBody(geojson));
    EXPECT_TRUE(req.ok()) << req.error().message();
    return store::UpsertFeatureCollection(c, *db_, layer, srid, id_field, req->geojson, options);
  }

  // Every row by id: the id, `geometry` (an expression of geom), the other columns as JSON.
  pg::Rows DumpAs(const std::string& layer, const std::string& geometry) {
    return Query("SELECT id, " + geometry + ", (to_jsonb(t) - 'geom' - 'id')::text FROM " +
                 sql::QI(layer) + " t ORDER BY id");
  }
  pg::Rows Dump(const std::string& layer) { return DumpAs(layer, "ST_AsEWKT(geom)"); }
  // The geometry byte for byte (hex EWKB): the text form rounds coordinates.
  pg::Rows DumpExact(const std::string& layer) {
    return DumpAs(layer, "encode(ST_AsEWKB(geom), 'hex')");
  }

  Outcome Look(const std::string& layer, const store::UpsertCount& result) {
    Outcome o;
    o.count = result.count;
    if (!result.status.ok()) o.error = result.status.error().message();
    o.columns = Columns(layer);
    o.indexes = Indexes(layer);
    o.rows = TableExists(layer) ? DumpExact(layer) : pg::Rows{};
    return o;
  }
};

}  // namespace geodock::test
