// Reads for the /ogc routes: which layers exist, their columns and extents, and their features
// as GeoJSON text built by the database, streamed row by row. Called by the ogc handlers; every
// read runs in a short transaction of its own on the pool.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "store/feature_page.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

struct Column {
  std::string name;
  std::string type;  // as the database writes it: "text", "bigint", "double precision", ...
};

// A layer's extent in longitude/latitude, each bound as the database's decimal text.
struct Extent {
  std::string min_x, min_y, max_x, max_y;
};

struct LayerInfo {
  std::string name;
  std::vector<Column> properties;   // the columns other than id and geom, in table order
  std::optional<Extent> extent;     // read only when asked for; none for an empty layer
  std::optional<int> storage_epsg;  // read with the extent: the EPSG code of its geometries
};

// Every layer table whose name is a valid, normalised layer name, in name order, with extents
// when `with_extent`. Columns are not read. Fails with the server's error.
util::Result<std::vector<LayerInfo>> ListLayers(const util::Context& ctx, Database db,
                                                bool with_extent);

// The layer table `layer` with its columns (and extent when `with_extent`); nullopt when no
// layer table has that name. Fails with the server's error.
util::Result<std::optional<LayerInfo>> FindLayer(const util::Context& ctx, Database db,
                                                 std::string_view layer, bool with_extent);

// Takes one feature: its row id and its GeoJSON text. A failure stops the read.
using FeatureFn = std::function<util::Status(std::string_view id, std::string_view feature)>;

// Streams the features of `page` to `each` as the rows arrive, in id order: each a GeoJSON
// Feature in the page's output system with the chosen properties (see sql::FeaturePageSQL). Fails
// with the server's error, the context's, or the failure of `each`.
util::Status ReadFeatures(const util::Context& ctx, Database db, std::string_view layer,
                          const FeaturePage& page, const FeatureFn& each);

// The GeoJSON text of feature `id` with the chosen property columns, its geometry in `crs`;
// nullopt when there is no such row. Fails with the server's error.
util::Result<std::optional<std::string>> ReadFeature(const util::Context& ctx, Database db,
                                                     std::string_view layer,
                                                     const std::vector<std::string>& properties,
                                                     std::string_view id, const Crs& crs = {});

// The system of EPSG code `code`; nullopt when the database does not know it. Geographic
// systems are latitude first; a projected one northing first when the database's text of it
// names that axis first. Fails with the server's error.
util::Result<std::optional<Crs>> FindEPSGCrs(const util::Context& ctx, Database db, int code);

}  // namespace geodock::store
