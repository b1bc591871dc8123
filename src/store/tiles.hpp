// Vector tiles of a layer, built by the database: the layer's version with its columns, and one
// tile with the version it was read at. Called by the tile routes under /ogc; every read is one
// statement (or one simple query) on the pool, so it also runs behind a pooler in transaction
// mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "store/reads.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// A layer as its tiles see it: its version and the columns it had at that version.
struct TileLayer {
  int64_t version = 0;
  std::vector<Column> properties;  // the columns other than id and geom, in table order
};

// The layer table `layer` with its version, read in one snapshot; nullopt when no layer table
// has that name. Fails with the server's error.
util::Result<std::optional<TileLayer>> ReadTileLayer(const util::Context& ctx, Database db,
                                                     std::string_view layer);

struct TileRequest {
  std::string layer;
  std::vector<std::string> properties;  // property columns of the layer, besides "id"
  int z = 0;
  int64_t x = 0, y = 0;  // within the zoom level's 2^z columns and rows
  int64_t max_features = 0;
};

// A Mapbox Vector Tile and the layer version its rows were read at.
struct Tile {
  int64_t version = 0;
  std::string bytes;  // empty when no feature falls in the tile
};

// Builds the tile (sql::TileScript). nullopt when the layer table or one of the columns is gone
// (the layer was dropped or changed since its columns were read). Fails with the server's error.
util::Result<std::optional<Tile>> BuildTile(const util::Context& ctx, Database db,
                                            const TileRequest& request);

}  // namespace geodock::store
