/*
 * Writes features to a layer: whole collections, one feature, or the removal of one. Each handler
 * normalises the layer name and answers 400 if nothing is left of it, before it touches the store.
 * A collection goes by its Content-Type either to the JSON path, which holds the body in memory,
 * or to the multipart path, which picks the GeoJSON reader or a format driver for the file part.
 * Collections are stored through an UploadScope, single features through the database's Repeating.
 * The GeoServer client may be null, and the outcome of its calls is dropped, so it never changes
 * the reply.
 */
#include "handler/features.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "feature/feature.hpp"
#include "feature/names.hpp"
#include "geoserver/geoserver.hpp"
#include "handler/file_upload.hpp"
#include "handler/reply.hpp"
#include "handler/srid.hpp"
#include "http/form.hpp"
#include "http/multipart.hpp"
#include "store/drivers.hpp"
#include "store/layers.hpp"
#include "util/ascii.hpp"
#include "util/body.hpp"
#include "util/log.hpp"

namespace geodock::handler {
namespace {

// Compared as a prefix, since the boundary parameter follows the type in the header.
constexpr std::string_view kMultipartPrefix = "multipart/form-data";

// Room made up front for a body of declared length: the client states it, so only up to this.
constexpr size_t kBodyReserveLimit = 64 << 20;

// The whole request body, read from `body` (the request's, or one that counts it); nullopt when
// it cannot be read to its end.
std::optional<std::string> ReadBody(const util::Request& req, util::BodyReader* body) {
  // A request without a body reader counts as an empty body, not as an unreadable one.
  if (!body) return std::string();
  const std::string length = req.headers.Get("Content-Length");
  // The declared length is only a hint for the reserve and does not limit the reading. A claim of
  // 1 GiB reserves 64 MiB, and a header that does not parse reserves nothing.
  const auto declared = util::ParseDecimalDigits(length, SIZE_MAX);
  return util::ReadWholeBody(*body, SIZE_MAX,
                             declared ? std::min<size_t>(*declared, kBodyReserveLimit) : 0);
}

void UploadJSON(util::Request& req, util::Reply& reply, const std::string& layer,
                store::Database db, int64_t defaultSRID, const geoserver::Client* gs,
                UploadReporter& reporter) {
  UploadScope scope(reporter, UploadMode::kJSON, layer, req.body);
  scope.SetFormat(FormatLabel(formats::Format::kGeoJSON));
  // Reads through the scope's body instead of `req.body`, so the scope sees the bytes of this
  // upload.
  auto body = ReadBody(req, scope.body());
  // The features are views of the body, which lives until the reply: no second copy of it.
  auto decoded = body ? feature::DecodeUpsertFCRequestView(*body)
                      : util::Result<feature::UpsertFCRequestView>(util::Error("unreadable body"));
  // An unreadable body and one that does not decode end here alike, with the same text and before
  // the store is called.
  if (!decoded.ok()) return Bad(reply, "invalid json");
  auto result = scope.Run(req.ctx, db, [&](auto lock, const auto& options) {
    return store::UpsertFeatureCollection(*req.ctx, db, layer, defaultSRID, decoded->id_field,
                                          decoded->geojson, options, lock);
  });
  if (!result.status.ok()) return Bad(reply, result.status.error().message());
  // Runs only after the rows are stored. The upload is reported as done even when publishing
  // fails.
  if (gs) (void)gs->PublishPostGISLayer(layer, EPSG(defaultSRID));
  util::StdLog().Printf("Upload features OK: {}", layer);
  JSON(reply, 200, json::Map{{"mode", "json"}, {"upserted", result.count}});
}

// Reports an upload's outcome: the failure (logged, 400 with its text), or the count.
void ReplyToStreamedUpload(const store::UpsertCount& result, util::Reply& reply,
                           const std::string& layer, int64_t srid, const geoserver::Client* gs) {
  if (!result.status.ok()) {
    util::StdLog().Printf("Upload features failed: {}", result.status.error().message());
    return Bad(reply, result.status.error().message());
  }
  // `srid` is the code the rows were stored in, which may differ from the configured default.
  if (gs) (void)gs->PublishPostGISLayer(layer, EPSG(srid));
  util::StdLog().Printf("Upload features OK: {}", layer);
  JSON(reply, 200, json::Map{{"mode", "multipart-stream"}, {"upserted", result.count}});
}

// A file part of another format than GeoJSON, read through its driver. The file is opened (its
// layer chosen, its spatial reference resolved) before anything is written: a file that cannot be
// opened leaves even the layer table unmade. Coordinates are stored in the file's EPSG code when
// it has one, else in `srid` (transformed to it when the file has another reference).
void UploadOtherFormat(util::Request& req, util::Reply& reply, const std::string& layer,
                       store::Database db, int64_t srid, const std::string& id_field,
                       const http::MultipartForm& form, const http::FilePart& part,
                       const geoserver::Client* gs, const FileUploadLimits& limits,
                       UploadScope& scope) {
  std::string source_layer = http::QueryBeforeForm(req.target, form, "sourceLayer");
  auto file = UploadedFile::Open(part, std::move(source_layer), srid, limits);
  if (!file.ok()) {
    // A file that does not open is reported like a failed store call, with a count of 0. That path
    // returns before publishing, so `srid` and `gs` have no effect here.
    ReplyToStreamedUpload({0, file.error()}, reply, layer, srid, gs);
    return;
  }
  // A reference into `file`, which `read` captures below in turn, so `file` has to stay alive
  // until the scope has run.
  formats::FileSource& source = file->source();
  scope.SetFormat(FormatLabel(source.format()));
  // With `srid` 4326, a file that reports 25832 is stored and published as 25832, and a file that
  // reports no code as 4326.
  const int64_t stored_srid = source.srid().value_or(srid);
  // The store is given this function instead of a list: it passes in a callback and receives the
  // features one after another, without this handler collecting them.
  auto read = [&source](const feature::FeatureCallback& cb) { return source.ForEach(cb); };
  auto result = scope.Run(req.ctx, db, [&](auto lock, const auto& options) {
    return store::UpsertFeatureSource(*req.ctx, db, layer, stored_srid, id_field, read, options,
                                      lock);
  });
  ReplyToStreamedUpload(result, reply, layer, stored_srid, gs);
}

void UploadMultipart(util::Request& req, util::Reply& reply, const std::string& layer,
                     store::Database db, int64_t defaultSRID, const geoserver::Client* gs,
                     const FileUploadLimits& limits, UploadReporter& reporter) {
  // Made before the first check, so that the early returns below also happen within the scope's
  // lifetime.
  UploadScope scope(reporter, UploadMode::kMultipart, layer, req.body);
  auto boundary = http::MultipartBoundary(req.headers.Get("Content-Type"));
  if (!boundary) return Bad(reply, "invalid multipart form");
  auto form = http::ReadMultipartForm(*scope.body(), *boundary);
  if (!form.ok()) return Bad(reply, "invalid multipart form");

  std::string id_field = http::QueryBeforeForm(req.target, *form, "idField");
  int64_t srid = SRIDFromValue(http::QueryBeforeForm(req.target, *form, "srid"), defaultSRID);

  const http::FilePart* file = form->File("file");
  if (!file) return Bad(reply, "missing file field (name: file)");
  // GeoJSON, and whatever is not recognised, goes to the GeoJSON reader as it always has.
  const formats::Format format = RecognisePart(*file);
  if (format != formats::Format::kGeoJSON && format != formats::Format::kUnknown) {
    return UploadOtherFormat(req, reply, layer, db, srid, id_field, *form, *file, gs, limits,
                             scope);
  }
  // Also set for a file that was not recognised, because the GeoJSON reader is the one that gets
  // it.
  scope.SetFormat(FormatLabel(formats::Format::kGeoJSON));
  auto result = scope.Run(req.ctx, db, [&](auto lock, const auto& options) {
    // Opened inside the callback, so that each run of it starts with its own reader and not with
    // one that an earlier run has partly consumed.
    auto reader = file->Open();
    return store::UpsertFeatureCollectionStream(*req.ctx, db, layer, srid, id_field, *reader,
                                                options, lock);
  });
  ReplyToStreamedUpload(result, reply, layer, srid, gs);
}

}  // namespace

util::Handler UpsertFeatureCollection(store::Database db, int64_t defaultSRID,
                                      const geoserver::Client* gs,
                                      std::shared_ptr<UploadReporter> reporter,
                                      FileUploadLimits file_limits) {
  // The handler outlives this call. Its copy of `reporter` shares ownership, while `gs` is a plain
  // pointer whose client must live as long as the handler.
  return [db, defaultSRID, gs, reporter, file_limits](util::Request& req, util::Reply& reply) {
    std::string layer = feature::NormalizeLayerName(req.Param("layer"));
    if (layer.empty()) return Bad(reply, "invalid layer name");
    if (req.headers.Get("Content-Type").starts_with(kMultipartPrefix)) {
      return UploadMultipart(req, reply, layer, db, defaultSRID, gs, file_limits, *reporter);
    }
    UploadJSON(req, reply, layer, db, defaultSRID, gs, *reporter);
  };
}

util::Handler UpsertOneFeature(store::Database db, int64_t srid, const geoserver::Client* gs) {
  return [db, srid, gs](util::Request& req, util::Reply& reply) {
    std::string layer = feature::NormalizeLayerName(req.Param("layer"));
    std::string id = req.Param("id");
    if (layer.empty()) return Bad(reply, "invalid layer name");
    // Takes the request's body directly, since single features are not reported as uploads and
    // have no scope.
    auto body = ReadBody(req, req.body);
    auto feature = body ? feature::DecodeFeatureBody(*body)
                        : util::Result<feature::Feature>(util::Error("unreadable body"));
    if (!feature.ok()) return Bad(reply, "invalid json");
    // A feature sent without a geometry keeps the stored one: it is fetched here and written back
    // by the upsert below, so this step has to come first. If the fetch fails, the reply is 400
    // and nothing is written.
    if (feature->geometry.empty()) {
      auto read = db.Repeating(req.ctx, [&]() -> util::Status {
        auto stored = store::GetGeometry(*req.ctx, db, layer, id);
        if (!stored.ok()) return std::move(stored).error();
        // The geometry leaves through the captured `feature`, as the callback returns only a
        // status. A failed attempt returns above and leaves it empty.
        feature->geometry = std::move(*stored);
        return util::Ok();
      });
      if (!read.ok()) return Bad(reply, read.error().message());
    }
    // Passes the feature without moving from it, so that a repeated attempt still has all of it to
    // write.
    auto upsert = [&] { return store::UpsertOne(*req.ctx, db, layer, id, srid, *feature); };
    if (auto st = db.Repeating(req.ctx, upsert); !st.ok()) {
      return Bad(reply, st.error().message());
    }
    // One feature only has the layer's bounds recalculated, where a collection has the layer
    // published.
    if (gs) (void)gs->RecalculateBounds(layer);
    JSON(reply, 200, json::Map{{"id", id}, {"upserted", true}});
  };
}

// Takes no GeoServer client, so a deletion leaves the bounds there as they were.
util::Handler DeleteFeature(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    std::string layer = feature::NormalizeLayerName(req.Param("layer"));
    std::string id = req.Param("id");
    if (layer.empty()) return Bad(reply, "invalid layer name");
    // Holds just the store call, so a repeat runs the deletion again without reading the request
    // anew.
    auto remove = [&] { return store::DeleteOne(*req.ctx, db, layer, id); };
    if (auto st = db.Repeating(req.ctx, remove); !st.ok()) {
      return Bad(reply, st.error().message());
    }
    JSON(reply, 200, json::Map{{"deleted", id}});
  };
}

}  // namespace geodock::handler
