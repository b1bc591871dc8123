// The edit routes of /ogc: features created in a collection (POST items), one item replaced
// (PUT), updated by a JSON merge patch (PATCH) or deleted (DELETE), and the methods each path
// allows (OPTIONS). They write through the store path of the /layers routes, with the same
// typing, row ids, transactions, counts and GeoServer calls. buildRouter makes one per route.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "handler/upload_report.hpp"
#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock {
namespace geoserver {
class Client;
}
}  // namespace geodock

namespace geodock::handler::ogc {

// POST /ogc/collections/{layer}/items: a Feature or a FeatureCollection, written all or nothing
// as the JSON upload of /layers writes it (row ids from the feature id, else the content hash;
// geometries stamped `srid`; counted and reported on by `reporter`). 201 with the Location of
// the first item, and a body listing every item written.
util::Handler CreateItems(store::Database db, int64_t srid, const geoserver::Client* gs,
                          std::shared_ptr<UploadReporter> reporter);
// PUT .../items/{id}: the body's Feature becomes the item (created when missing: 201).
util::Handler ReplaceItem(store::Database db, int64_t srid, const geoserver::Client* gs);
// PATCH .../items/{id}: a JSON merge patch of the item's Feature; 404 for a missing item.
util::Handler UpdateItem(store::Database db, int64_t srid, const geoserver::Client* gs);
// DELETE .../items/{id}: 204, or 404 for a missing item.
util::Handler DeleteItem(store::Database db);
// OPTIONS: 204 with Allow `allow` (the methods of the path's routes).
util::Handler AllowedMethods(std::string_view allow);

}  // namespace geodock::handler::ogc
