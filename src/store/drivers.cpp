// The upload drivers: the decoded collection, typed whole before its transaction opens; the
// streamed one, typed and written as its source (the GeoJSON reader, or another) delivers
// features inside a transaction opened before the first feature is read; and the single
// feature. The steps they share are the upload session's.
#include "store/drivers.hpp"

#include "feature/stream.hpp"
#include "feature/typing.hpp"
#include "feature/typing_scan.hpp"
#include "store/upload_session.hpp"
#include "util/text.hpp"

namespace geodock::store {
namespace {

// The column types of every feature's properties, checked before the transaction opens. No
// maps are kept: the collection may be large, and parsing a feature's properties when it is
// written costs less than holding two maps per feature. Fails with the first feature's
// propsToMap error, or when `ctx` ends.
template <class Collection>
util::Result<feature::ColTypes> TypeCollection(const util::Context& ctx, const Collection& fc) {
  feature::ColTypes col_types;
  feature::PropertyTyper typer;
  for (size_t i = 0; i < fc.features.size(); ++i) {
    // Parsing a large collection takes a while: a client that left, or the deadline, ends it.
    if (i % 1024 == 0) {
      if (auto err = ctx.Err()) return *err;
    }
    if (auto st = typer.Merge(fc.features[i].properties, col_types); !st) return st.error();
  }
  return col_types;
}

// The collection driver for features owned by the collection or viewed in a body.
template <class Collection>
UpsertCount UpsertDecodedCollection(const util::Context& ctx, pg::Pool& db, std::string_view layer,
                                    int64_t srid, std::string_view id_field, const Collection& fc,
                                    const UpsertOptions& options, TableLock lock) {
  if (fc.type != "FeatureCollection") {
    return {0, util::Error("geojson.type must be FeatureCollection")};
  }
  UploadSession session(ctx, {.layer = layer,
                              .srid = srid,
                              .id_field = id_field,
                              .typing = Typing::kUpFront,
                              .options = options,
                              .index_after_load = true});
  if (auto st = session.EnsureTable(db); !st) return {0, st};
  auto col_types = TypeCollection(ctx, fc);
  if (!col_types) return {0, std::move(col_types).error()};
  if (auto st = session.Begin(db, lock, std::move(*col_types)); !st) return {0, st};
  for (const auto& f : fc.features) {
    if (auto st = session.WriteFeature(f); !st) return session.Finish(std::move(st));
  }
  return session.Finish();
}

}  // namespace

UpsertCount UpsertFeatureCollection(const util::Context& ctx, Database db, std::string_view layer,
                                    int64_t srid, std::string_view id_field,
                                    const feature::FeatureCollection& fc,
                                    const UpsertOptions& options, TableLock lock) {
  return UpsertDecodedCollection(ctx, db.pool(), layer, srid, id_field, fc, options, lock);
}

UpsertCount UpsertFeatureCollection(const util::Context& ctx, Database db, std::string_view layer,
                                    int64_t srid, std::string_view id_field,
                                    const feature::FeatureCollectionView& fc,
                                    const UpsertOptions& options, TableLock lock) {
  return UpsertDecodedCollection(ctx, db.pool(), layer, srid, id_field, fc, options, lock);
}

UpsertCount UpsertFeatureCollectionStream(const util::Context& ctx, Database db,
                                          std::string_view layer, int64_t srid,
                                          std::string_view id_field, json::ByteSource& r,
                                          const UpsertOptions& options, TableLock lock) {
  auto source = [&r](const feature::FeatureCallback& cb) {
    return feature::StreamFeatureCollection(r, cb);
  };
  return UpsertFeatureSource(ctx, db, layer, srid, id_field, source, options, lock);
}

UpsertCount UpsertFeatureSource(const util::Context& ctx, Database db, std::string_view layer,
                                int64_t srid, std::string_view id_field,
                                const feature::FeatureSource& source, const UpsertOptions& options,
                                TableLock lock) {
  UploadSession session(ctx, {.layer = layer,
                              .srid = srid,
                              .id_field = id_field,
                              .typing = Typing::kAsFeaturesArrive,
                              .options = options,
                              .index_after_load = true});
  if (auto st = session.EnsureTable(db.pool()); !st) return {0, st};
  // Nothing is known of the features yet: the id column, when one is requested, is text.
  if (auto st = session.Begin(db.pool(), lock, {}); !st) return {0, st};
  auto on_feature = [&](feature::Feature f) { return session.WriteFeature(std::move(f)); };
  return session.Finish(source(on_feature));
}

util::Status UpsertOne(const util::Context& ctx, Database db, std::string_view layer,
                       std::string_view id, int64_t srid, const feature::Feature& f,
                       const UpsertOptions& options) {
  if (util::TrimSpace(id).empty()) return util::Error("missing id");
  if (f.geometry.empty()) return util::Error("missing geometry");
  UpsertOptions one = options;
  one.copy_into_empty = false;  // one row: its statement is the shortest way
  UploadSession session(ctx, {.layer = layer, .srid = srid, .options = one});
  if (auto st = session.EnsureTable(db.pool()); !st) return st;
  auto raw = feature::propsToMap(f.properties);
  if (!raw) return std::move(raw).error();
  json::Map props = feature::normalizePropsMap(std::move(*raw));
  feature::ColTypes col_types;
  feature::MergePropTypes(col_types, props);

  if (auto st = session.Begin(db.pool(), TableLock::kNone, std::move(col_types)); !st) return st;
  const size_t raw_bytes = f.geometry.size() + f.properties.size();
  util::Status written =
      session.WriteRow({std::string(id), {}, std::move(props), raw_bytes, &f.geometry});
  return session.Finish(std::move(written)).status;
}

}  // namespace geodock::store
