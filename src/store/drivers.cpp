// The collection driver, which types the whole collection before its transaction opens, and the
// single-feature driver; the streamed one is in drivers_stream.cpp. The steps they share are
// the upload session's.
#include "store/drivers.hpp"

#include "feature/typing.hpp"
#include "feature/typing_scan.hpp"
#include "pg/pool.hpp"
#include "store/upload_session.hpp"
#include "util/text.hpp"

namespace geodock::store {
namespace {

// The column types of every feature's properties, checked before the transaction opens. No
// maps are kept: the collection may be large, and parsing a feature's properties when it is
// written costs less than holding two maps per feature. Fails with the first feature's
// propsToMap error, or when `ctx` ends.
util::Result<feature::ColTypes> TypeCollection(const util::Context& ctx,
                                               const feature::FeatureCollection& fc) {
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

}  // namespace

UpsertCount UpsertFeatureCollection(const util::Context& ctx, Database database,
                                    std::string_view layer, int64_t srid, std::string_view id_field,
                                    const feature::FeatureCollection& fc,
                                    const UpsertOptions& options, TableLock lock) {
  pg::Pool& db = database.pool();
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
  for (const feature::Feature& f : fc.features) {
    if (auto st = session.WriteFeature(f); !st) return session.Finish(std::move(st));
  }
  return session.Finish();
}

util::Status UpsertOne(const util::Context& ctx, Database database, std::string_view layer,
                       std::string_view id, int64_t srid, const feature::Feature& f,
                       const UpsertOptions& options) {
  pg::Pool& db = database.pool();
  if (util::TrimSpace(id).empty()) return util::Error("missing id");
  if (f.geometry.empty()) return util::Error("missing geometry");
  UploadSession session(ctx, {.layer = layer, .srid = srid, .options = options});
  if (auto st = session.EnsureTable(db); !st) return st;
  auto raw = feature::propsToMap(f.properties);
  if (!raw) return std::move(raw).error();
  json::Map props = feature::normalizePropsMap(std::move(*raw));
  feature::ColTypes col_types;
  feature::MergePropTypes(col_types, props);

  if (auto st = session.Begin(db, TableLock::kNone, std::move(col_types)); !st) return st;
  const size_t raw_bytes = f.geometry.size() + f.properties.size();
  util::Status written =
      session.WriteRow({std::string(id), {}, std::move(props), raw_bytes, &f.geometry});
  return session.Finish(std::move(written)).status;
}

}  // namespace geodock::store
