// The filtering and CRS side of the collection documents: the queryables document of a layer
// and the members a collection gains (its systems, storage system and queryables link). Called
// by the ogc document handlers.
#pragma once

#include "handler/ogc_reply.hpp"
#include "json/value.hpp"
#include "store/reads.hpp"

namespace geodock::handler::ogc {

// Adds to a collection document its "crs" list (CRS84, EPSG 4326 and 3857, and the layer's own),
// its "storageCrs" when the layer's geometries are in an EPSG system, and a queryables link.
void AddQueryMembers(json::Map& collection, const Urls& urls, const store::LayerInfo& layer);

// The queryables of `layer` as a JSON Schema: id, the geometry and every property column.
json::Value QueryablesDoc(const Urls& urls, const store::LayerInfo& layer);

}  // namespace geodock::handler::ogc
