// The streamed collection driver: features are typed and written as the reader delivers them,
// inside one transaction opened before the first byte is read. The steps it shares with the
// other drivers are the upload session's.
#include "feature/stream.hpp"
#include "pg/pool.hpp"
#include "store/drivers.hpp"
#include "store/upload_session.hpp"

namespace geodock::store {

UpsertCount UpsertFeatureCollectionStream(const util::Context& ctx, Database database,
                                          std::string_view layer, int64_t srid,
                                          std::string_view id_field, json::ByteSource& r,
                                          const UpsertOptions& options, TableLock lock) {
  pg::Pool& db = database.pool();
  UploadSession session(ctx, {.layer = layer,
                              .srid = srid,
                              .id_field = id_field,
                              .typing = Typing::kAsFeaturesArrive,
                              .options = options,
                              .index_after_load = true});
  if (auto st = session.EnsureTable(db); !st) return {0, st};
  // Nothing is known of the features yet: the id column, when one is requested, is text.
  if (auto st = session.Begin(db, lock, {}); !st) return {0, st};
  auto on_feature = [&](feature::Feature f) { return session.WriteFeature(std::move(f)); };
  return session.Finish(feature::StreamFeatureCollection(r, on_feature));
}

}  // namespace geodock::store
