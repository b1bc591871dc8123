// The words of the feature read interface under /ogc: conformance class URIs, link relations,
// media types, the CRS of every reply and the page limits. Used by the ogc handlers and the
// OpenAPI document; nothing else spells them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace geodock::handler::ogc {

inline constexpr std::string_view kBasePath = "/ogc";

// Conformance classes this interface claims.
inline constexpr std::string_view kConfCore =
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/core";
inline constexpr std::string_view kConfGeoJSON =
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/geojson";
inline constexpr std::string_view kConfOAS30 =
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/oas30";
inline constexpr std::array<std::string_view, 3> kConformance = {kConfCore, kConfGeoJSON,
                                                                 kConfOAS30};

// Conformance classes of the edits (create, replace, delete; update by merge patch).
inline constexpr std::string_view kConfCreateReplaceDelete =
    "http://www.opengis.net/spec/ogcapi-features-4/1.0/conf/create-replace-delete";
inline constexpr std::string_view kConfUpdate =
    "http://www.opengis.net/spec/ogcapi-features-4/1.0/conf/update";
inline constexpr std::string_view kConfEditFeatures =
    "http://www.opengis.net/spec/ogcapi-features-4/1.0/conf/features";
inline constexpr std::array<std::string_view, 3> kEditConformance = {
    kConfCreateReplaceDelete, kConfUpdate, kConfEditFeatures};

// What the edit routes take and allow.
inline constexpr std::string_view kTypeMergePatch = "application/merge-patch+json";
inline constexpr std::string_view kRelItem = "item";
inline constexpr std::string_view kCodePreconditionFailed = "PreconditionFailed";
inline constexpr std::string_view kAllowItems = "GET, POST, OPTIONS";
inline constexpr std::string_view kAllowItem = "GET, PUT, PATCH, DELETE, OPTIONS";
// Conformance classes of filtering and of coordinate reference systems, claimed beside the above.
inline constexpr std::array<std::string_view, 10> kQueryConformance = {
    "http://www.opengis.net/spec/ogcapi-features-2/1.0/conf/crs",
    "http://www.opengis.net/spec/ogcapi-features-3/1.0/conf/queryables",
    "http://www.opengis.net/spec/ogcapi-features-3/1.0/conf/queryables-query-parameters",
    "http://www.opengis.net/spec/ogcapi-features-3/1.0/conf/filter",
    "http://www.opengis.net/spec/ogcapi-features-3/1.0/conf/features-filter",
    "http://www.opengis.net/spec/cql2/1.0/conf/cql2-text",
    "http://www.opengis.net/spec/cql2/1.0/conf/cql2-json",
    "http://www.opengis.net/spec/cql2/1.0/conf/basic-cql2",
    "http://www.opengis.net/spec/cql2/1.0/conf/advanced-comparison-operators",
    "http://www.opengis.net/spec/cql2/1.0/conf/basic-spatial-functions",
};
inline constexpr std::string_view kRelQueryables =
    "http://www.opengis.net/def/rel/ogc/1.0/queryables";
// Conformance classes of the vector tiles (OGC API - Tiles). Collections do not link their
// tilesets: GDAL 3.6's OGCAPI driver then opens a collection only through its tiles, which it
// cannot read when they are vector tiles, instead of through its features.
inline constexpr std::array<std::string_view, 5> kTilesConformance = {
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/core",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/tileset",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/tilesets-list",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/oas30",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/mvt",
};
// The one tile matrix set, its CRS, and the media type of its tiles.
inline constexpr std::string_view kWebMercatorQuad = "WebMercatorQuad";
inline constexpr std::string_view kWebMercatorQuadURI =
    "http://www.opengis.net/def/tilematrixset/OGC/1.0/WebMercatorQuad";
inline constexpr std::string_view kCRS3857 = "http://www.opengis.net/def/crs/EPSG/0/3857";
inline constexpr std::string_view kTypeMVT = "application/vnd.mapbox-vector-tile";
// Link relations of the tiles.
inline constexpr std::string_view kRelTilingSchemes =
    "http://www.opengis.net/def/rel/ogc/1.0/tiling-schemes";
inline constexpr std::string_view kRelTilingScheme =
    "http://www.opengis.net/def/rel/ogc/1.0/tiling-scheme";

// Longitude/latitude on WGS 84: the coordinates of every geometry and extent served.
inline constexpr std::string_view kCRS84 = "http://www.opengis.net/def/crs/OGC/1.3/CRS84";

// Link relations.
inline constexpr std::string_view kRelSelf = "self";
inline constexpr std::string_view kRelServiceDesc = "service-desc";
inline constexpr std::string_view kRelConformance = "conformance";
inline constexpr std::string_view kRelData = "data";
inline constexpr std::string_view kRelItems = "items";
inline constexpr std::string_view kRelNext = "next";
inline constexpr std::string_view kRelCollection = "collection";
inline constexpr std::string_view kRelSchema = "http://www.opengis.net/def/rel/ogc/1.0/schema";

// Media types.
inline constexpr std::string_view kTypeJSON = "application/json";
inline constexpr std::string_view kTypeGeoJSON = "application/geo+json";
inline constexpr std::string_view kTypeOpenAPI = "application/vnd.oai.openapi+json;version=3.0";
inline constexpr std::string_view kTypeSchema = "application/schema+json";

// The dialect of the schemas served for collections.
inline constexpr std::string_view kJSONSchemaDialect =
    "https://json-schema.org/draft/2020-12/schema";

// Items per page: when the client names no limit, and the most one page holds (a larger limit
// is lowered to it).
inline constexpr int64_t kDefaultLimit = 10;
inline constexpr int64_t kMaxLimit = 10000;

// Exception codes of error replies.
inline constexpr std::string_view kCodeInvalidParameter = "InvalidParameterValue";
inline constexpr std::string_view kCodeNotFound = "NotFound";
inline constexpr std::string_view kCodeServerError = "ServerError";

}  // namespace geodock::handler::ogc
