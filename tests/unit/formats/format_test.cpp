#include "formats/format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace geodock::formats {
namespace {

// A SQLite header with `application_id` at offset 68.
std::string Sqlite(std::string_view application_id) {
  std::string head("SQLite format 3\0", 16);
  head.resize(68, '\x01');
  head += application_id;
  head.resize(100, '\0');
  return head;
}

// The 100-byte header of a .shp: file code 9994 big-endian, version 1000 little-endian.
std::string ShapefileHeader() {
  std::string head(100, '\0');
  head[2] = '\x27';
  head[3] = '\x0a';
  head[28] = '\xe8';
  head[29] = '\x03';
  return head;
}

TEST(FormatTest, RecognisesContent) {
  struct Case {
    std::string head;
    Format want;
  } cases[] = {
      {Sqlite("GPKG"), Format::kGeoPackage},
      {Sqlite("GP11"), Format::kGeoPackage},
      {Sqlite(std::string(4, '\0')), Format::kUnknown},  // a SQLite database of another kind
      {Sqlite("GPKG").substr(0, 70), Format::kUnknown},  // too short to hold the id
      {std::string("fgb\x03"
                   "fgb\x00",
                   8) +
           "rest",
       Format::kFlatGeobuf},
      {std::string("fgb\x02"
                   "fgb\x00",
                   8),
       Format::kUnknown},
      {ShapefileHeader(), Format::kShapefile},
      {ShapefileHeader().substr(0, 99), Format::kUnknown},
      {std::string("PK\x03\x04", 4) + "...", Format::kZip},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), Format::kZip},  // an empty zip
      {"<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">", Format::kKML},
      {"\xEF\xBB\xBF<kml>", Format::kKML},
      {"<?xml version=\"1.0\"?><!-- made by hand --><gpx version=\"1.1\">", Format::kGPX},
      {"<!DOCTYPE gpx [<!ENTITY e \"<x>\">]>\n<gpx>", Format::kGPX},
      {"<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">", Format::kGML},
      {"<ogr:FeatureCollection xmlns:ogr=\"http://ogr.maptools.org/\" "
       "xmlns:gml=\"http://www.opengis.net/gml/3.2\">",
       Format::kGML},
      {"<OGRVRTDataSource><OGRVRTLayer name=\"x\">", Format::kUnknown},
      {"<html><body>", Format::kUnknown},
      {"<!-- never closed", Format::kUnknown},
      {"{\"type\":\"FeatureCollection\",\"features\":[]}", Format::kGeoJSON},
      {"{\n  \"type\": \"FeatureCollection\",\n  \"features\": [\n", Format::kGeoJSON},
      {"{\"type\":\"Feature\",\"geometry\":null,\"properties\":{}}\n", Format::kGeoJSON},
      {"{\"type\":\"Feature\"}\n{\"type\":\"Feature\"}\n", Format::kGeoJSONSeq},
      {"{\"type\":\"Feature\"}\r\n\r\n{\"type\":\"Feature\"}", Format::kGeoJSONSeq},
      {"\x1e{\"type\":\"Feature\"}\n", Format::kGeoJSONSeq},
      {"{\"a\":\"}\\\"\n{\"}", Format::kGeoJSON},  // braces and a newline inside a string
      {"{\"a\":1} {\"b\":2}", Format::kGeoJSON},   // no new line between them
      {"  [1, 2]", Format::kGeoJSON},
      {"WKT,name\n\"POINT (1 2)\",a\n", Format::kCSV},
      {"x;y\n1;2\n", Format::kCSV},
      {"lon\tlat\n", Format::kCSV},
      {"just some text\nwith, a comma on line two\n", Format::kUnknown},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), Format::kUnknown},
      {std::string("a,b\0", 4), Format::kUnknown},  // binary
      {"", Format::kUnknown},
      {" \n\t", Format::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecogniseContent(c.head), c.want) << c.head;
  }
}

TEST(FormatTest, LooksOnlyAtTheHead) {
  // A collection longer than the head is still one value; a second line past the head is not seen.
  std::string big = "{\"type\":\"FeatureCollection\",\"features\":[" + std::string(kHeadBytes, ' ');
  EXPECT_EQ(RecogniseContent(big), Format::kGeoJSON);
  std::string late = "{\"a\":\"" + std::string(kHeadBytes, 'x') + "\"}\n{}";
  EXPECT_EQ(RecogniseContent(late), Format::kGeoJSON);
}

}  // namespace
}  // namespace geodock::formats
