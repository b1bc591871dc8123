// The statements of vector tiles: a layer's version with its columns, and one Mapbox Vector Tile
// of the layer built by the database (ST_AsMVT over ST_TileEnvelope of WebMercatorQuad), thinned
// when the tile would hold more features than asked. Pure text; store/tiles runs them. Layer and
// column names must have passed their patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace geodock::sql {

// Rows (version, column name, column type) of layer $1, one per column of the layer table in
// table order, each with the layer's version as decimal text; read in one snapshot, so the
// columns are those of that version. One row with a NULL name when $1 names no layer table.
std::string TileLayerSQL();

// What one tile asks for.
struct TileQuery {
  std::string layer;
  std::vector<std::string> properties;  // the property columns, besides "id"
  int z = 0;
  int64_t x = 0, y = 0;
  // The most features a tile holds before it is thinned (see TileScript).
  int64_t max_features = 0;
};

// The tile's extent in its own units and the buffer around it, as ST_AsMVT's defaults.
inline constexpr int kTileExtent = 4096;
inline constexpr int kTileBuffer = 64;

// A script for one simple query (one transaction): JIT off for it, then one row of two columns,
// the layer's version as decimal text and the tile (bytea, empty when no feature falls in it),
// both read in one snapshot. The tile's envelope, widened by the buffer, is transformed into the
// SRID of the layer's rows (that of any one row) so the spatial index finds them; each feature
// carries "id" and the chosen properties. Features are counted (estimated from the planner's
// statistics when the layer has them, else from a sample of its rows); when they exceed
// `max_features`, a spread sample of about that many is kept: every feature whose id hashes
// below the ratio when the tile holds up to ten times the limit (found through the index), else
// that share of the table's rows drawn one by one (TABLESAMPLE BERNOULLI, one pass over the
// table, which spares the index lookups and the tile encoding of every row not drawn). Rows,
// not pages: a layer written in spatial order would give a sample of pages in a few places.
std::string TileScript(const TileQuery& q);

}  // namespace geodock::sql
