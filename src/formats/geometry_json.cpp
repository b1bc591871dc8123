/*
 * Builds the text by recursion, with every helper appending to one shared string. AppendGeometry
 * writes the type and the members of a collection, and AppendCoordinates the nested lists of the
 * simple kinds. A false from any depth passes straight up and leaves the string half written, so
 * GeometryJSON drops it and has GDAL export the whole geometry instead.
 */
#include "formats/geometry_json.hpp"

#include <cpl_conv.h>
#include <ogr_api.h>

#include <charconv>
#include <memory>

namespace geodock::formats {
namespace {

struct GeometryDestroy {
  void operator()(OGRGeometryH g) const { OGR_G_DestroyGeometry(g); }
};
using OwnedGeometry = std::unique_ptr<std::remove_pointer_t<OGRGeometryH>, GeometryDestroy>;

void AppendNumber(std::string& out, double v) {
  char buffer[32];
  // Without a precision, to_chars gives the fewest digits that read back as the same double: 0.1
  // stays "0.1". The longest double takes 24 characters, so the buffer cannot run out.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

// "[x,y]" or "[x,y,z]" for point `i` of a point or line string.
void AppendPosition(std::string& out, OGRGeometryH g, int i, bool z) {
  out += '[';
  AppendNumber(out, OGR_G_GetX(g, i));
  out += ',';
  AppendNumber(out, OGR_G_GetY(g, i));
  if (z) {
    out += ',';
    AppendNumber(out, OGR_G_GetZ(g, i));
  }
  out += ']';
}

// The "coordinates" value of a geometry of a simple kind; false for any other kind.
bool AppendCoordinates(std::string& out, OGRGeometryH g, bool z) {
  // Flattening removes the z and m flags from the type, so one case serves every variant of a
  // kind.
  switch (wkbFlatten(OGR_G_GetGeometryType(g))) {
    case wkbPoint:
      if (OGR_G_IsEmpty(g)) {
        out += "[]";
      } else {
        AppendPosition(out, g, 0, z);
      }
      return true;
    case wkbLineString:
    case wkbLinearRing: {
      out += '[';
      for (int i = 0; i < OGR_G_GetPointCount(g); ++i) {
        if (i > 0) out += ',';
        AppendPosition(out, g, i, z);
      }
      out += ']';
      return true;
    }
    case wkbPolygon:
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon: {
      out += '[';
      for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) {
        if (i > 0) out += ',';
        // Parts take the `z` of the whole geometry, which keeps all positions at the same length.
        if (!AppendCoordinates(out, OGR_G_GetGeometryRef(g, i), z)) return false;
      }
      out += ']';
      return true;
    }
    default:
      return false;
  }
}

const char* TypeName(OGRwkbGeometryType type) {
  switch (type) {
    case wkbPoint:
      return "Point";
    case wkbLineString:
      return "LineString";
    case wkbPolygon:
      return "Polygon";
    case wkbMultiPoint:
      return "MultiPoint";
    case wkbMultiLineString:
      return "MultiLineString";
    case wkbMultiPolygon:
      return "MultiPolygon";
    case wkbGeometryCollection:
      return "GeometryCollection";
    default:
      return nullptr;
  }
}

bool AppendGeometry(std::string& out, OGRGeometryH g) {
  if (OGR_GT_IsNonLinear(OGR_G_GetGeometryType(g))) {
    // The approximation is a new geometry owned here, freed once its text is written. An angle
    // step of 0 means GDAL's default.
    OwnedGeometry linear(OGR_G_GetLinearGeometry(g, 0, nullptr));
    return linear && AppendGeometry(out, linear.get());
  }
  OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(g));
  const char* name = TypeName(type);
  if (name == nullptr) return false;
  out += "{\"type\":\"";
  out += name;
  if (type == wkbGeometryCollection) {
    out += "\",\"geometries\":[";
    for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) {
      if (i > 0) out += ',';
      if (!AppendGeometry(out, OGR_G_GetGeometryRef(g, i))) return false;
    }
    out += "]}";
    return true;
  }
  out += "\",\"coordinates\":";
  // A line string with z through (1 2 3) and (4 5 6) gives [[1,2,3],[4,5,6]].
  if (!AppendCoordinates(out, g, OGR_G_Is3D(g))) return false;
  out += '}';
  return true;
}

}  // namespace

std::string GeometryJSON(void* ogr_geometry) {
  auto g = static_cast<OGRGeometryH>(ogr_geometry);
  std::string out;
  if (AppendGeometry(out, g)) return out;
  // 17 significant digits are enough for any double to read back unchanged.
  const char* options[] = {"SIGNIFICANT_FIGURES=17", nullptr};
  std::unique_ptr<char, decltype(&VSIFree)> text(
      OGR_G_ExportToJsonEx(g, const_cast<char**>(options)), &VSIFree);
  return text ? std::string(text.get()) : "null";
}

}  // namespace geodock::formats
