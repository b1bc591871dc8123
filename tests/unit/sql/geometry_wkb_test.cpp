/*
 * Checks the direct conversion of GeoJSON geometries to hex WKB, and where it declines. Only a
 * narrow form is taken: type, then coordinates, then nothing more, with two or three numbers per
 * position throughout. Anything else gives nullopt, which leaves the text for the database to
 * parse or reject. A change that accepts more input therefore has to give the same geometry the
 * database would.
 */
#include "sql/geometry_wkb.hpp"

#include <gtest/gtest.h>

namespace geodock::sql {
namespace {

// The hex starts with 01 for little-endian and a four-byte type word, where a final 80 is the Z
// flag. Counts and coordinates follow: the polygon has 01000000 for one ring, 03000000 for three
// positions, then six doubles. Its ring, and the two-position ring in the multipolygon, are
// shorter than a valid ring but are encoded as they stand, so ring length is not checked here.
TEST(GeometryWKBTest, PlainForms) {
  // 1.0 is 0x3ff0000000000000 and 2.0 is 0x4000000000000000, both written here low byte first.
  constexpr const char *kOne = "000000000000f03f", *kTwo = "0000000000000040";
  struct Case {
    const char* geojson;
    std::string hex;
  } cases[] = {
      {R"({"type":"Point","coordinates":[1,2]})", std::string("0101000000") + kOne + kTwo},
      {" {\n\t\"type\" : \"Point\" ,\r\"coordinates\" : [ 1.5 , 2e0 ] } ",
       std::string("0101000000") + "000000000000f83f" + kTwo},
      // An integer minus zero reads as +0, a fraction as -0.
      {R"({"type":"Point","coordinates":[-0,-0.0]})",
       "0101000000"
       "0000000000000000"
       "0000000000000080"},
      {R"({"type":"Point","coordinates":[1,2,1]})", std::string("0101000080") + kOne + kTwo + kOne},
      {R"({"type":"LineString","coordinates":[[1,2],[2,1]]})",
       std::string("0102000000") + "02000000" + kOne + kTwo + kTwo + kOne},
      {R"({"type":"Polygon","coordinates":[[[1,1],[2,2],[1,1]]]})",
       std::string("0103000000") + "01000000" + "03000000" + kOne + kOne + kTwo + kTwo + kOne +
           kOne},
      // Members carry their own headers, each with the Z flag.
      {R"({"type":"MultiPoint","coordinates":[[1,2,2],[2,1,1]]})",
       std::string("0104000080") + "02000000" + "0101000080" + kOne + kTwo + kTwo + "0101000080" +
           kTwo + kOne + kOne},
      {R"({"type":"MultiLineString","coordinates":[[[1,1],[2,2]]]})",
       std::string("0105000000") + "01000000" + "0102000000" + "02000000" + kOne + kOne + kTwo +
           kTwo},
      {R"({"type":"MultiPolygon","coordinates":[[[[1,1],[1,1]]]]})",
       std::string("0106000000") + "01000000" + "0103000000" + "01000000" + "02000000" + kOne +
           kOne + kOne + kOne},
  };
  for (const Case& c : cases) {
    // The fallback word makes a refused case show up readably in the failure message.
    EXPECT_EQ(PlainGeometryHexWKB(c.geojson).value_or("nullopt"), c.hex) << c.geojson;
  }
}

// Most cases differ from an accepted text in one point, so each pins one rule. Leading zeros, a
// bare point and a plus sign are not JSON numbers. Numbers whose conversion to double is delicate
// are declined as well: 1e400 overflows, 1e-400 underflows, and long digit strings need careful
// rounding.
TEST(GeometryWKBTest, EverythingElseIsLeftToTheDatabase) {
  for (const char* geojson : {
           R"({"coordinates":[1,2],"type":"Point"})",  // members in the other order
           R"({"type":"Point","coordinates":[1,2],"bbox":[1,2,1,2]})",
           R"({"type":"Point","coordinates":[1,2],"type":"Point"})",
           R"({"type":"point","coordinates":[1,2]})",
           R"({"type":"Poin\u0074","coordinates":[1,2]})",
           R"({"type":"GeometryCollection","geometries":[]})",
           R"({"type":"Point","coordinates":[1]})",
           R"({"type":"Point","coordinates":[1,2,3,4]})",
           R"({"type":"LineString","coordinates":[[1,2,3],[4,5]]})",  // mixed dimensions
           R"({"type":"Point","coordinates":[]})",
           R"({"type":"MultiPoint","coordinates":[]})",
           R"({"type":"Polygon","coordinates":[[]]})",
           R"({"type":"Point","coordinates":[[1,2]]})",                  // nested too deep
           R"({"type":"LineString","coordinates":[1,2]})",               // not deep enough
           R"({"type":"Point","coordinates":[1234567890123456789,1]})",  // 19 digits
           R"({"type":"Point","coordinates":[1e400,1]})",
           R"({"type":"Point","coordinates":[1e-400,1]})",
           R"({"type":"Point","coordinates":[4.9e-324,1]})",  // subnormal
           R"({"type":"Point","coordinates":[01,2]})",
           R"({"type":"Point","coordinates":[1.,2]})",
           R"({"type":"Point","coordinates":[+1,2]})",
           R"({"type":"Point","coordinates":["1",2]})",
           R"({"type":"Point","coordinates":[1,2,]})",
           R"({"type":"Point","coordinates":[1,2]},)",
           R"({"type":"Point","coordinates":[1,2])",
           R"({"type":"Point","coordinates":null})",
           "",
           "{",
       }) {
    // Comparing with nullopt means that an empty or partial hex string would fail too.
    EXPECT_EQ(PlainGeometryHexWKB(geojson), std::nullopt) << geojson;
  }
}

}  // namespace
}  // namespace geodock::sql
