// Geometry literals of filter expressions, as both encodings read them (well-known text and
// GeoJSON), checked and written as the well-known text the database is given. Internal to the
// cql2 parsers.
#pragma once

#include <string>
#include <vector>

#include "feature/cql2.hpp"

namespace geodock::feature::cql2 {

// Coordinates as GeoJSON nests them: a position (2 or 3 number texts) or a list of such items.
struct Coords {
  std::vector<std::string> position;  // a leaf when not empty
  std::vector<Coords> items;
};

// A geometry by its GeoJSON type name ("Point", ..., "GeometryCollection").
struct Geometry {
  std::string type;
  bool empty = false;  // no coordinates (WKT "EMPTY")
  Coords coords;
  std::vector<Geometry> members;  // GeometryCollection
};

// True for a geometry type name, in WKT (any case, "POINT") or GeoJSON ("Point") spelling; sets
// `type` to the GeoJSON spelling.
bool GeometryTypeName(std::string_view name, std::string& type);

// The geometry as an Expr of kind kGeometry: its text written as WKT, its coordinates
// collected. Fails with "invalid filter: ..." when its coordinates do not fit its type (a line
// of fewer than two points, a ring that does not close, mixed dimensions, a number out of range).
util::Result<Expr> GeometryLiteral(const Geometry& geometry);

// True when `text` is a finite number as JSON writes it; its value in `value`.
bool FiniteNumber(std::string_view text, double& value);

}  // namespace geodock::feature::cql2
