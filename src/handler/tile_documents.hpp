// The JSON documents of the tile routes: the definition of WebMercatorQuad, the list of tile
// matrix sets, a layer's tilesets and one tileset's metadata (with TileJSON 3.0 members). Built
// from the request's URLs and the layer; the handlers in ogc_tiles.cpp serve them.
#pragma once

#include "handler/ogc_reply.hpp"
#include "json/value.hpp"
#include "store/reads.hpp"

namespace geodock::handler::ogc {

// URLs of the tile resources, beside Urls.
std::string TileMatrixSetsUrl(const Urls& urls);
std::string WebMercatorQuadUrl(const Urls& urls);
std::string TilesetsUrl(const Urls& urls, std::string_view layer);
std::string TilesetUrl(const Urls& urls, std::string_view layer);

json::Value TileMatrixSetsDoc(const Urls& urls);
json::Value WebMercatorQuadDoc();
json::Value TilesetsDoc(const Urls& urls, const store::LayerInfo& layer);
json::Value TilesetDoc(const Urls& urls, const store::LayerInfo& layer);

}  // namespace geodock::handler::ogc
