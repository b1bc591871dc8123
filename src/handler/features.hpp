// Feature endpoints: upload a FeatureCollection (JSON body or streamed multipart file), put one
// feature under an id, delete one feature. buildRouter makes one handler per route.
#pragma once

#include <cstdint>
#include <memory>

#include "handler/file_upload.hpp"
#include "handler/upload_report.hpp"
#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock {
namespace geoserver {
class Client;
}
}  // namespace geodock

namespace geodock::handler {

// POST /layers/{layer}/features. A Content-Type starting with "multipart/form-data" streams the
// "file" part (GeoJSON, or a file of another format read within `file_limits`, its layer named by
// "sourceLayer"); anything else is a JSON body {"idField": ..., "geojson": {...}}. Each upload is
// counted and reported on by `reporter`, whose one progress ticker serves every upload route.
util::Handler UpsertFeatureCollection(store::Database db, int64_t defaultSRID,
                                      const geoserver::Client* gs,
                                      std::shared_ptr<UploadReporter> reporter,
                                      FileUploadLimits file_limits = {});
// PUT /layers/{layer}/features/{id}: the body is one feature; without geometry the stored one
// stays.
util::Handler UpsertOneFeature(store::Database db, int64_t srid, const geoserver::Client* gs);
// DELETE /layers/{layer}/features/{id}.
util::Handler DeleteFeature(store::Database db);

}  // namespace geodock::handler
