// What names one tile and one version of it: the tile's address in WebMercatorQuad read from
// the path, the cache key, and the ETag that a layer version gives the tile with the
// If-None-Match check. Pure; the tile route calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geodock::handler {

// The deepest tile matrix of WebMercatorQuad.
inline constexpr int kMaxTileMatrix = 24;

struct TileAddress {
  int z = 0;
  int64_t row = 0;  // y, from the top
  int64_t col = 0;  // x, from the left
};

// A tile address read from its three path segments, or why not: 400 when a segment is no
// decimal number, 404 when the numbers name no tile of WebMercatorQuad.
struct TileAddressCheck {
  std::optional<TileAddress> address;
  int status = 0;
  std::string description;
};
TileAddressCheck ParseTileAddress(std::string_view tile_matrix, std::string_view tile_row,
                                  std::string_view tile_col);

// The cache key of a tile of `layer` with `properties` ("id" is always there).
std::string TileKey(std::string_view layer, const TileAddress& a,
                    const std::vector<std::string>& properties);

// The ETag of a tile at layer version `version`; `variant` tells apart replies of one URL that
// differ (properties, thinning). Weak: thinned tiles of one version hold the same data, not
// always the same bytes.
std::string TileETag(int64_t version, std::string_view variant);

// True when the If-None-Match header value names `etag` (weak comparison) or is "*".
bool IfNoneMatch(std::string_view header, std::string_view etag);

}  // namespace geodock::handler
