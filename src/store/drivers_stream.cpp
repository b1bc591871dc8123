// The streamed collection driver: features are typed and written as the reader delivers them,
// inside one transaction opened before the first byte is read.
#include "feature/row_identity.hpp"
#include "feature/stream.hpp"
#include "feature/typing.hpp"
#include "pg/tx.hpp"
#include "sql/upsert_statement.hpp"
#include "store/driver_steps.hpp"
#include "store/drivers.hpp"
#include "store/layers.hpp"
#include "store/schema.hpp"

namespace geodock::store {

UpsertCount UpsertFeatureCollectionStream(const util::Context& ctx, pg::Pool& db,
                                          std::string_view layer, int64_t srid,
                                          std::string_view id_field, json::ByteSource& r,
                                          const UpsertOptions& options, TableLock lock) {
  if (auto st = EnsureLayer(ctx, db, layer); !st) return {0, st};
  const std::string id_col = feature::normalizeRequestedIDCol(id_field);

  auto tx = BeginUpload(ctx, db, layer, lock);  // rolls back on every way out unless committed
  if (!tx) return {0, std::move(tx).error()};
  feature::ColTypes col_types;
  if (!id_col.empty()) col_types[id_col] = feature::kTypeText;
  if (auto st = EnsureColumnsAndTypes(ctx, *tx, layer, col_types); !st) return {0, st};
  if (!id_col.empty()) {
    if (auto st = EnsureUniqueIndex(ctx, *tx, layer, id_col); !st) return {0, st};
  }
  std::vector<std::string> prop_cols = SortedKeys(col_types);
  std::string upsert_sql = sql::buildUpsertSQL(layer, prop_cols, col_types);
  UpsertWriter writer(ctx, *tx, std::string(layer), srid, col_types, prop_cols, upsert_sql,
                      options);

  // Rows still in flight settle before an error of this feature's own is reported, since one
  // of them may fail first.
  auto own_error = [&](util::Error e) -> util::Status {
    if (auto st = writer.Flush(); !st) return st;
    return e;
  };
  auto on_feature = [&](feature::Feature f) -> util::Status {
    if (f.geometry.empty()) return own_error(util::Error("feature missing geometry"));
    auto parsed = ParseFeatureProps(f.properties, id_field);
    if (!parsed) return own_error(std::move(parsed).error());
    json::Map& props = parsed->norm;
    std::string id =
        feature::resolveRowID(std::move(parsed->named_id), id_col, f.id, f.geometry, props);
    if (id.empty()) return own_error(util::Error("could not resolve id"));
    if (TypesWouldChange(col_types, props)) {
      // The merge must see the types as the rows before left them (a fallback may have
      // turned columns to text), and the schema changes only between settled rows.
      if (auto st = writer.Flush(); !st) return st;
      if (feature::MergePropTypes(col_types, props)) {
        if (auto st = EnsureColumnsAndTypes(ctx, *tx, layer, col_types); !st) return st;
        prop_cols = SortedKeys(col_types);
        upsert_sql = sql::buildUpsertSQL(layer, prop_cols, col_types);
      }
    }
    const size_t raw_bytes = f.geometry.size() + f.properties.size();
    return writer.Write({std::move(id), std::move(f.geometry), std::move(props), raw_bytes});
  };

  auto streamed = feature::StreamFeatureCollection(r, on_feature);
  if (auto st = writer.Flush(); !st) return {writer.written(), st};
  if (!streamed) return {writer.written(), streamed};
  return {writer.written(), tx->Commit(ctx)};
}

}  // namespace geodock::store
