// GeoJSON geometries of the common kinds turned into EWKB, which the database reads without
// parsing JSON: the multi-row upsert statement takes it as hex in place of the geometry text,
// and COPY's binary form as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace geodock::sql {

// The hex EWKB (little-endian, no SRID) of `geojson` when it is a Point, LineString, Polygon,
// MultiPoint, MultiLineString or MultiPolygon written as {"type": ..., "coordinates": ...}
// (those two members, in that order, nothing else), with no empty array, every position of two
// or of three numbers throughout, and every number one whose double the database's GeoJSON
// reader is known to make the same way. nullopt for anything else: the database then reads the
// text itself, so what it accepts, refuses or makes of it stays its own.
std::optional<std::string> PlainGeometryHexWKB(std::string_view geojson);
// The same EWKB as bytes instead of hex digits.
std::optional<std::string> PlainGeometryWKB(std::string_view geojson);

}  // namespace geodock::sql
