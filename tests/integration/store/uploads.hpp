// Building GeoJSON uploads in tests and running them through a driver, so that one case can be
// run in every driver and both write modes and its outcome compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/source.hpp"
#include "sql/identifiers.hpp"
#include "store/drivers.hpp"
#include "store_fixture.hpp"

namespace geodock::store {

inline std::string Point(int x) {
  return R"({"type":"Point","coordinates":[)" + std::to_string(x) + ",0]}";
}

// A feature at Point(x) with `props` (raw JSON text, or empty for no member) and extra members.
inline std::string Feat(int x, const std::string& props, const std::string& extra = "") {
  std::string f = R"({"type":"Feature","geometry":)" + Point(x);
  if (!props.empty()) f += R"(,"properties":)" + props;
  if (!extra.empty()) f += "," + extra;
  return f + "}";
}

inline std::string Coll(const std::vector<std::string>& features) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (size_t i = 0; i < features.size(); ++i) out += (i ? "," : "") + features[i];
  return out + "]}";
}

enum class Via { kBody, kStream };

inline const char* Name(Via via) { return via == Via::kBody ? "body" : "stream"; }
inline const char* Name(WriteMode m) {
  return m == WriteMode::kPipelined ? "pipelined" : "one-at-a-time";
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
  UpsertCount Upload(Via via, const std::string& layer, const std::string& id_field,
                     const std::string& geojson, const UpsertOptions& options,
                     const util::Context* ctx = nullptr, int64_t srid = 4326) {
    const util::Context& c = ctx ? *ctx : *bg_;
    if (via == Via::kStream) {
      json::StringSource source(geojson);
      return UpsertFeatureCollectionStream(c, *db_, layer, srid, id_field, source, options);
    }
    auto req = feature::DecodeUpsertFCRequest(R"({"geojson":)" + geojson + "}");
    EXPECT_TRUE(req.ok()) << req.error().message();
    return UpsertFeatureCollection(c, *db_, layer, srid, id_field, req->geojson, options);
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

  Outcome Look(const std::string& layer, const UpsertCount& result) {
    Outcome o;
    o.count = result.count;
    if (!result.status.ok()) o.error = result.status.error().message();
    o.columns = Columns(layer);
    o.indexes = Indexes(layer);
    o.rows = TableExists(layer) ? DumpExact(layer) : pg::Rows{};
    return o;
  }
};

}  // namespace geodock::store
