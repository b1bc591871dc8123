#include "lib/layers.hpp"

#include "lib/util.hpp"
#include "pg/error.hpp"
#include "util/text.hpp"

namespace geodock::lib {
namespace {

constexpr const char* kInvalidLayer = "invalid layer name";
constexpr const char* kMissingID = "missing id";

// The quoted name of the layer's spatial index.
std::string GistIndex(std::string_view layer) { return QI(std::string(layer) + "_geom_gist"); }

std::string EnsureLayerSQL(std::string_view layer) {
  const std::string table = QI(layer);
  std::string sql = "\nCREATE TABLE IF NOT EXISTS ";
  sql += table;
  sql += " (\n  id   text PRIMARY KEY,\n  geom geometry NOT NULL\n);\nCREATE INDEX IF NOT EXISTS ";
  sql += GistIndex(layer);
  sql += "\nON ";
  sql += table;
  sql += " USING GIST (geom);\n";
  return sql;
}

constexpr const char* kLayerExistsSQL =
    "SELECT to_regclass($1) IS NOT NULL AND to_regclass($2) IS NOT NULL";

}  // namespace

util::Status EnsureLayer(const util::Context& ctx, pg::Pool& db, std::string_view layer) {
  if (!ValidLayerName(layer)) return util::Error(kInvalidLayer);
  // CREATE INDEX takes a SHARE lock on the table even when the index exists, and so waits for
  // every upload still writing into the layer: a layer that is complete is only looked up.
  auto exists =
      db.QueryOne(ctx, kLayerExistsSQL, {"public." + QI(layer), "public." + GistIndex(layer)});
  if (!exists) return std::move(exists).error();
  if (*exists == "t") return util::Ok();
  const std::string sql = EnsureLayerSQL(layer);
  util::Status st = db.Exec(ctx, sql);
  // Of two sessions creating the same table at once, the later one fails (on the catalog's
  // unique index, or finding the relation there) once the earlier has committed; run again,
  // IF NOT EXISTS then sees the table.
  if (!st) {
    auto why = pg::Classify(st.error());
    if (why == pg::ErrorClass::kUniqueViolation || why == pg::ErrorClass::kAlreadyExists) {
      st = db.Exec(ctx, sql);
    }
  }
  return st;
}

util::Status DeleteOne(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                       std::string_view id) {
  if (util::TrimSpace(id).empty()) return util::Error(kMissingID);
  if (!ValidLayerName(layer)) return util::Error(kInvalidLayer);
  return db.Exec(ctx, "DELETE FROM " + QI(layer) + " WHERE id=$1", {std::string(id)});
}

util::Result<std::string> GetGeometry(const util::Context& ctx, pg::Pool& db,
                                      std::string_view layer, std::string_view id) {
  if (!ValidLayerName(layer)) return util::Error(kInvalidLayer);
  if (util::TrimSpace(id).empty()) return util::Error(kMissingID);
  auto geom = db.QueryOne(ctx, "SELECT ST_AsGeoJSON(geom) FROM " + QI(layer) + " WHERE id=$1",
                          {std::string(id)});
  if (!geom) return std::move(geom).error();
  if (!geom->has_value()) return util::Error("feature not found");
  return std::move(**geom);
}

}  // namespace geodock::lib
