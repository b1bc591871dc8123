#include "handler/features.hpp"

#include <algorithm>
#include <charconv>

#include "geoserver/geoserver.hpp"
#include "handler/srid.hpp"
#include "http/form.hpp"
#include "http/multipart.hpp"
#include "json/source.hpp"
#include "lib/drivers.hpp"
#include "lib/feature.hpp"
#include "lib/layers.hpp"
#include "lib/upload_retry.hpp"
#include "lib/util.hpp"
#include "pg/pool.hpp"
#include "util/log.hpp"

namespace geodock::handler {
namespace {

constexpr std::string_view kMultipartPrefix = "multipart/form-data";

// The uploaded file as the byte source the stream reader pulls from.
class PartSource : public json::ByteSource {
 public:
  explicit PartSource(util::BodyReader& reader) : reader_(reader) {}
  util::Result<size_t> Read(char* buf, size_t n) override { return reader_.Read(buf, n); }

 private:
  util::BodyReader& reader_;
};

// Room made up front for a body of declared length: the client states it, so only up to this.
constexpr size_t kBodyReserveLimit = 64 << 20;

// The whole request body; nullopt when it cannot be read to its end. A large body grown piece by
// piece would be copied into ever larger buffers; room for its declared length is made once.
std::optional<std::string> ReadBody(util::Request& req) {
  std::string body;
  if (!req.body) return body;
  const std::string length = req.headers.Get("Content-Length");
  size_t declared = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
  if (ec == std::errc() && end == length.data() + length.size()) {
    body.reserve(std::min(declared, kBodyReserveLimit));
  }
  char buf[65536];
  for (;;) {
    auto n = req.body->Read(buf, sizeof buf);
    if (!n.ok()) return std::nullopt;
    if (*n == 0) return body;
    body.append(buf, *n);
  }
}

std::string EPSG(int64_t srid) { return "EPSG:" + std::to_string(srid); }

// Runs an upload, again when the database ended it to break a deadlock; each retry is logged.
lib::UpsertCount Upload(const util::Context& ctx, const std::string& layer,
                        const lib::UploadAttempt& attempt) {
  return lib::RetryUpload(ctx, attempt, [&](const util::Error& error) {
    util::StdLog().Printf("Upload features retried: {}: {}", layer, error.message());
  });
}

void UploadJSON(util::Request& req, util::Reply& reply, const std::string& layer, pg::Pool& db,
                int64_t defaultSRID, const geoserver::Client* gs) {
  auto body = ReadBody(req);
  auto decoded = body ? lib::DecodeUpsertFCRequest(*body)
                      : util::Result<lib::UpsertFCRequest>(util::Error("unreadable body"));
  if (!decoded.ok()) return lib::Bad(reply, "invalid json");
  auto result = Upload(*req.ctx, layer, [&](lib::TableLock lock) {
    return lib::UpsertFeatureCollection(*req.ctx, db, layer, defaultSRID, decoded->id_field,
                                        decoded->geojson, {}, lock);
  });
  if (!result.status.ok()) return lib::Bad(reply, result.status.error().message());
  if (gs) (void)gs->PublishPostGISLayer(layer, EPSG(defaultSRID));
  util::StdLog().Printf("Upload features OK: {}", layer);
  lib::JSON(reply, 200, json::Map{{"mode", "json"}, {"upserted", result.count}});
}

void UploadMultipart(util::Request& req, util::Reply& reply, const std::string& layer, pg::Pool& db,
                     int64_t defaultSRID, const geoserver::Client* gs) {
  auto boundary = http::MultipartBoundary(req.headers.Get("Content-Type"));
  if (!boundary) return lib::Bad(reply, "invalid multipart form");
  auto form = http::ReadMultipartForm(*req.body, *boundary);
  if (!form.ok()) return lib::Bad(reply, "invalid multipart form");

  // A value in the query string comes before the form field of the same name.
  std::string_view query = http::QueryOf(req.target);
  auto form_value = [&](std::string_view name) {
    if (auto v = http::EncodedFormValue(query, name)) return *v;
    return form->Value(name).value_or("");
  };
  std::string id_field = form_value("idField");
  int64_t srid = SRIDFromValue(form_value("srid"), defaultSRID);

  const http::FilePart* file = form->File("file");
  if (!file) return lib::Bad(reply, "missing file field (name: file)");
  auto result = Upload(*req.ctx, layer, [&](lib::TableLock lock) {
    auto reader = file->Open();
    PartSource source(*reader);
    return lib::UpsertFeatureCollectionStream(*req.ctx, db, layer, srid, id_field, source, {},
                                              lock);
  });
  if (!result.status.ok()) {
    util::StdLog().Printf("Upload features failed: {}", result.status.error().message());
    return lib::Bad(reply, result.status.error().message());
  }
  if (gs) (void)gs->PublishPostGISLayer(layer, EPSG(srid));
  util::StdLog().Printf("Upload features OK: {}", layer);
  lib::JSON(reply, 200, json::Map{{"mode", "multipart-stream"}, {"upserted", result.count}});
}

}  // namespace

http::Handler UpsertFeatureCollection(pg::Pool& db, int64_t defaultSRID,
                                      const geoserver::Client* gs) {
  return [&db, defaultSRID, gs](util::Request& req, util::Reply& reply) {
    std::string layer = lib::NormalizeLayerName(req.Param("layer"));
    if (layer.empty()) return lib::Bad(reply, "invalid layer name");
    if (req.headers.Get("Content-Type").starts_with(kMultipartPrefix)) {
      return UploadMultipart(req, reply, layer, db, defaultSRID, gs);
    }
    UploadJSON(req, reply, layer, db, defaultSRID, gs);
  };
}

http::Handler UpsertOneFeature(pg::Pool& db, int64_t srid, const geoserver::Client* gs) {
  return [&db, srid, gs](util::Request& req, util::Reply& reply) {
    std::string layer = lib::NormalizeLayerName(req.Param("layer"));
    std::string id = req.Param("id");
    if (layer.empty()) return lib::Bad(reply, "invalid layer name");
    auto body = ReadBody(req);
    auto feature = body ? lib::DecodeFeatureBody(*body)
                        : util::Result<lib::Feature>(util::Error("unreadable body"));
    if (!feature.ok()) return lib::Bad(reply, "invalid json");
    if (feature->geometry.empty()) {
      auto stored = lib::GetGeometry(*req.ctx, db, layer, id);
      if (!stored.ok()) return lib::Bad(reply, stored.error().message());
      feature->geometry = std::move(*stored);
    }
    if (auto st = lib::UpsertOne(*req.ctx, db, layer, id, srid, *feature); !st.ok()) {
      return lib::Bad(reply, st.error().message());
    }
    if (gs) (void)gs->RecalculateBounds(layer);
    lib::JSON(reply, 200, json::Map{{"id", id}, {"upserted", true}});
  };
}

http::Handler DeleteFeature(pg::Pool& db) {
  return [&db](util::Request& req, util::Reply& reply) {
    std::string layer = lib::NormalizeLayerName(req.Param("layer"));
    std::string id = req.Param("id");
    if (layer.empty()) return lib::Bad(reply, "invalid layer name");
    if (auto st = lib::DeleteOne(*req.ctx, db, layer, id); !st.ok()) {
      return lib::Bad(reply, st.error().message());
    }
    lib::JSON(reply, 200, json::Map{{"deleted", id}});
  };
}

}  // namespace geodock::handler
