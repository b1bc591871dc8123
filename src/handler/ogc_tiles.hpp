// The vector tile routes under /ogc: the tile matrix set WebMercatorQuad, the tilesets of a
// layer with what a TileJSON reader needs, and the tiles themselves, built by the database and
// kept in a small cache keyed by the layer's version. buildRouter registers them beside the
// feature routes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock::handler {

// The settings of the tiles (TILE_CACHE_MB, TILE_MAX_FEATURES).
struct TileSettings {
  size_t cache_bytes = size_t{32} << 20;  // the tile cache's budget
  int64_t max_features = 20000;           // a tile holding more is thinned to about as many
};

}  // namespace geodock::handler

namespace geodock::handler::ogc {

// GET /ogc/tileMatrixSets: the one tile matrix set, WebMercatorQuad.
util::Handler TileMatrixSets();
// GET /ogc/tileMatrixSets/{tileMatrixSetId}: its definition; 404 for any other id.
util::Handler TileMatrixSet();
// GET /ogc/collections/{layer}/tiles: the layer's one tileset.
util::Handler Tilesets(store::Database db);
// GET /ogc/collections/{layer}/tiles/{tileMatrixSetId}: the tileset's metadata, also a TileJSON
// 3.0 document (tile URL template, zoom range, bounds, the vector layer and its fields).
util::Handler Tileset(store::Database db);
// GET /ogc/collections/{layer}/tiles/{tileMatrixSetId}/{tileMatrix}/{tileRow}/{tileCol}: one
// Mapbox Vector Tile (204 when empty) with an ETag of the layer's version; If-None-Match
// answers 304. A malformed address answers 400, one outside the tile matrix set 404.
util::Handler Tile(store::Database db, const TileSettings& settings);

}  // namespace geodock::handler::ogc
