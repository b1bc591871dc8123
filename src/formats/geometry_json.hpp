// A GDAL geometry as GeoJSON geometry text, coordinates in their shortest exact decimal form.
// Called by the file source for each feature it reads; faster than GDAL's own export, which
// formats every coordinate through printf.
#pragma once

#include <string>

namespace geodock::formats {

// `ogr_geometry` is an OGRGeometryH (not null). Points, line strings, polygons, their multi
// forms and collections are written with x, y and z when the geometry has z (m is dropped);
// curves as the line strings GDAL approximates them with; any other kind through GDAL's export.
// Empty geometries have empty coordinate lists.
std::string GeometryJSON(void* ogr_geometry);

}  // namespace geodock::formats
