#include "store/layers.hpp"

#include "feature/names.hpp"
#include "pg/error.hpp"
#include "pg/pool.hpp"
#include "sql/ddl.hpp"
#include "sql/layer_versions.hpp"
#include "util/text.hpp"

namespace geodock::store {
namespace {

constexpr const char* kInvalidLayer = "invalid layer name";
constexpr const char* kMissingID = "missing id";

}  // namespace

util::Status EnsureLayer(const util::Context& ctx, Database database, std::string_view layer) {
  pg::Pool& db = database.pool();
  if (!feature::ValidLayerName(layer)) return util::Error(kInvalidLayer);
  // CREATE INDEX takes a SHARE lock on the table even when the index exists, and so waits for
  // every upload still writing into the layer: a layer that is complete is only looked up.
  auto state =
      db.QueryOne(ctx, sql::kLayerStateSQL, {std::string(layer), sql::GistIndexName(layer)});
  if (!state) return std::move(state).error();
  if (*state == sql::kIndexComplete) return util::Ok();
  // A usual index name held by another relation would make CREATE INDEX IF NOT EXISTS skip the
  // index without a word.
  const std::string gist =
      *state == sql::kIndexNameFree ? sql::GistIndexName(layer) : sql::HashedGistIndexName(layer);
  // One simple query runs as one transaction: the new table and its version commit together.
  const std::string create =
      sql::CreateLayerSQL(layer, gist) + sql::BumpLayerVersionStatement(layer) + ";\n";
  util::Status st = db.Exec(ctx, create);
  // Of two sessions creating the same table at once, the later one fails (on the catalog's
  // unique index, or finding the relation there) once the earlier has committed; run again,
  // IF NOT EXISTS then sees the table.
  if (!st) {
    auto why = pg::Classify(st.error());
    if (why == pg::ErrorClass::kUniqueViolation || why == pg::ErrorClass::kAlreadyExists) {
      st = db.Exec(ctx, create);
    }
  }
  return st;
}

util::Status DropLayer(const util::Context& ctx, Database database, std::string_view layer) {
  pg::Pool& db = database.pool();
  if (!feature::ValidLayerName(layer)) return util::Error(kInvalidLayer);
  // Dropped and bumped in one transaction (one simple query); the version row stays, so a
  // re-created layer never meets a version its predecessor had.
  return db.Exec(ctx, sql::DropLayerSQL(layer) + ";\n" + sql::BumpLayerVersionStatement(layer));
}

util::Status DeleteOne(const util::Context& ctx, Database database, std::string_view layer,
                       std::string_view id) {
  pg::Pool& db = database.pool();
  if (util::TrimSpace(id).empty()) return util::Error(kMissingID);
  if (!feature::ValidLayerName(layer)) return util::Error(kInvalidLayer);
  return db.Exec(ctx, sql::DeleteRowAndBumpSQL(layer), {std::string(id), std::string(layer)});
}

util::Result<std::string> GetGeometry(const util::Context& ctx, Database database,
                                      std::string_view layer, std::string_view id) {
  pg::Pool& db = database.pool();
  if (!feature::ValidLayerName(layer)) return util::Error(kInvalidLayer);
  if (util::TrimSpace(id).empty()) return util::Error(kMissingID);
  auto geom = db.QueryOne(ctx, sql::SelectGeometrySQL(layer), {std::string(id)});
  if (!geom) return std::move(geom).error();
  if (!geom->has_value()) return util::Error("feature not found");
  return std::move(**geom);
}

}  // namespace geodock::store
