// The collection driver and the single-feature driver; the streamed one is in
// drivers_stream.cpp.
#include "store/drivers.hpp"

#include "feature/row_identity.hpp"
#include "feature/typing.hpp"
#include "feature/typing_scan.hpp"
#include "pg/tx.hpp"
#include "sql/upsert_statement.hpp"
#include "store/driver_steps.hpp"
#include "store/layers.hpp"
#include "store/schema.hpp"
#include "util/text.hpp"

namespace geodock::store {

UpsertCount UpsertFeatureCollection(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                    int64_t srid, std::string_view id_field,
                                    const feature::FeatureCollection& fc,
                                    const UpsertOptions& options, TableLock lock) {
  if (fc.type != "FeatureCollection") {
    return {0, util::Error("geojson.type must be FeatureCollection")};
  }
  if (auto st = EnsureLayer(ctx, db, layer); !st) return {0, st};
  const std::string id_col = feature::normalizeRequestedIDCol(id_field);

  // Every feature's properties are checked and typed before the transaction opens. No maps are
  // kept: the collection may be large, and parsing a feature's properties when it is written
  // costs less than holding two maps per feature.
  feature::ColTypes col_types;
  feature::PropertyTyper typer;
  for (size_t i = 0; i < fc.features.size(); ++i) {
    // Parsing a large collection takes a while: a client that left, or the deadline, ends it.
    if (i % 1024 == 0) {
      if (auto err = ctx.Err()) return {0, *err};
    }
    if (auto st = typer.Merge(fc.features[i].properties, col_types); !st) return {0, st};
  }
  if (!id_col.empty() && !col_types.contains(id_col)) col_types[id_col] = feature::kTypeText;
  std::vector<std::string> prop_cols = SortedKeys(col_types);

  auto tx = BeginUpload(ctx, db, layer, lock);  // rolls back on every way out unless committed
  if (!tx) return {0, std::move(tx).error()};
  if (auto st = EnsureColumnsAndTypes(ctx, *tx, layer, col_types); !st) return {0, st};
  if (!id_col.empty()) {
    if (auto st = EnsureUniqueIndex(ctx, *tx, layer, id_col); !st) return {0, st};
  }
  std::string upsert_sql = sql::buildUpsertSQL(layer, prop_cols, col_types);
  UpsertWriter writer(ctx, *tx, std::string(layer), srid, col_types, prop_cols, upsert_sql,
                      options);

  // A failure of this driver's own at feature i comes after the rows before i have settled:
  // one of them may fail first.
  auto fail_at = [&](int64_t i, util::Error error) -> UpsertCount {
    if (auto st = writer.Flush(); !st) return {writer.written(), st};
    return {i, std::move(error)};
  };
  for (size_t i = 0; i < fc.features.size(); ++i) {
    const feature::Feature& f = fc.features[i];
    if (f.geometry.empty()) return fail_at(i, util::Error("feature missing geometry"));
    // Parsed once already: only a failure of the machine could make it fail now.
    auto props = ParseFeatureProps(f.properties, id_field);
    if (!props) return fail_at(i, std::move(props).error());
    std::string id =
        feature::resolveRowID(std::move(props->named_id), id_col, f.id, f.geometry, props->norm);
    if (id.empty()) return fail_at(i, util::Error("could not resolve id"));
    const size_t raw_bytes = f.geometry.size() + f.properties.size();
    if (auto st = writer.Write({std::move(id), {}, std::move(props->norm), raw_bytes, &f.geometry});
        !st) {
      return {writer.written(), st};
    }
  }
  if (auto st = writer.Flush(); !st) return {writer.written(), st};
  const auto count = static_cast<int64_t>(fc.features.size());
  return {count, tx->Commit(ctx)};
}

util::Status UpsertOne(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                       std::string_view id, int64_t srid, const feature::Feature& f,
                       const UpsertOptions& options) {
  if (util::TrimSpace(id).empty()) return util::Error("missing id");
  if (f.geometry.empty()) return util::Error("missing geometry");
  if (auto st = EnsureLayer(ctx, db, layer); !st) return st;
  auto raw = feature::propsToMap(f.properties);
  if (!raw) return std::move(raw).error();
  json::Map props = feature::normalizePropsMap(std::move(*raw));
  feature::ColTypes col_types;
  feature::MergePropTypes(col_types, props);
  std::vector<std::string> prop_cols = SortedKeys(col_types);

  auto tx = pg::Tx::Begin(ctx, db);
  if (!tx) return std::move(tx).error();
  if (auto st = EnsureColumnsAndTypes(ctx, *tx, layer, col_types); !st) return st;
  std::string upsert_sql = sql::buildUpsertSQL(layer, prop_cols, col_types);
  UpsertWriter writer(ctx, *tx, std::string(layer), srid, col_types, prop_cols, upsert_sql,
                      options);
  const size_t raw_bytes = f.geometry.size() + f.properties.size();
  if (auto st = writer.Write({std::string(id), {}, std::move(props), raw_bytes, &f.geometry});
      !st) {
    return st;
  }
  if (auto st = writer.Flush(); !st) return st;
  return tx->Commit(ctx);
}

}  // namespace geodock::store
