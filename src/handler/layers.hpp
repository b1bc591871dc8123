// Layer endpoints: create a layer table (and publish it) and drop it (and unpublish it).
// buildRouter makes one handler per route; each keeps the database handle, SRID and client it
// was given.
#pragma once

#include <cstdint>

#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock {
namespace geoserver {
class Client;
}
}  // namespace geodock

namespace geodock::handler {

// POST /layers/{layer}: ensures the table, publishes it with the request's SRID, answers 201.
util::Handler CreateLayer(store::Database db, int64_t defaultSRID, const geoserver::Client* gs);
// DELETE /layers/{layer}: drops the table, deletes the GeoServer layer, answers 200.
util::Handler DeleteLayer(store::Database db, const geoserver::Client* gs);

}  // namespace geodock::handler
