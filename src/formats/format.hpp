// Recognises an uploaded file's format from its first bytes, never from its name. Called before
// a file part is read, to choose between the GeoJSON stream reader and a GDAL driver.
#pragma once

#include <cstddef>
#include <string_view>

namespace geodock::formats {

enum class Format {
  kUnknown,
  kGeoJSON,     // one JSON value: today's stream reader reads it, whatever it holds
  kGeoJSONSeq,  // RS-separated or newline-delimited features
  kGeoPackage,
  kFlatGeobuf,
  kShapefile,  // a lone .shp: without its .shx and .dbf it cannot be read
  kZip,
  kKML,
  kGML,
  kGPX,
  kCSV,
  kFileGeodatabase,  // only ever found inside a zip, as a .gdb folder
};

// How many leading bytes RecogniseContent looks at, at most.
inline constexpr size_t kHeadBytes = 64 * 1024;

// The format of a file that starts with `head` (its first kHeadBytes bytes, or all of it when
// shorter). Binary formats are told by their magic numbers (a SQLite file only with a GeoPackage
// application id), XML by its root element, JSON by its first value: one value is kGeoJSON,
// several values in a row are kGeoJSONSeq. Text with a comma, semicolon or tab in its first line
// is kCSV. Anything else, the empty file included, is kUnknown.
Format RecogniseContent(std::string_view head);

// A short name for messages: "GeoPackage", "FlatGeobuf", "Shapefile", "zip", ...
std::string_view FormatName(Format format);

}  // namespace geodock::formats
