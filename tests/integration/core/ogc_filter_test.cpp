// Filters and coordinate reference systems on the read routes against the real service: every
// filter selects what the database selects with the same condition written in SQL, replies come
// in the asked system with its axis order, and what does not fit the layer answers 400.
#include <fmt/format.h>

#include <cmath>

#include "support/read_fixture.hpp"

namespace geodock::test {
namespace {

// Percent-encodes byte by byte, so "n > 50" becomes "n%20%3E%2050" and a multi-byte letter becomes
// several escapes. The bytes are taken as unsigned because std::isalnum is undefined for negative
// values and the hex format would print a sign.
std::string Escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// 300 points over Europe with text, integer, float, boolean, date-like and object properties,
// some of them missing.
std::vector<std::string> Towns() {
  std::vector<std::string> out;
  for (int i = 0; i < 300; ++i) {
    // Longitude runs from -10 to 29.9 and latitude from 35 to 64.9 in steps of a tenth. The
    // factors scatter neighbouring ids: t000 lies at (-10, 35), t001 at (-6.3, 40.3).
    double lon = -10 + (i * 37 % 400) / 10.0, lat = 35 + (i * 53 % 300) / 10.0;
    // Every eleventh name is a bare JSON null; the others carry their quotes here, because the
    // template below adds none. The letter cycles by seven, which yields the names the cases ask
    // for: B1, G6, A7.
    std::string name = i % 11 == 0 ? "null" : fmt::format(R"("{}{}")", "ABCDEFG"[i % 7], i);
    // n is null for multiples of 13 and otherwise i * 7 % 101, r runs from -2 to 6 in halves, and
    // ok holds for multiples of 3. The day of the month stops at 28, so each date exists in its
    // month.
    std::string props = fmt::format(
        R"({{"name":{},"n":{},"r":{},"ok":{},"day":"2024-{:02d}-{:02d}","tags":{}}})", name,
        i % 13 == 0 ? "null" : std::to_string(i * 7 % 101), (i % 17) * 0.5 - 2,
        i % 3 == 0 ? "true" : "false", i % 12 + 1, i % 28 + 1, i % 5 == 0 ? R"({"k":1})" : "null");
    out.push_back(FeatureText(fmt::format("t{:03d}", i),
                              fmt::format(R"({{"type":"Point","coordinates":[{},{}]}})", lon, lat),
                              props));
  }
  return out;
}

class OgcFilterTest : public ReadTest {
 protected:
  void SetUp() override {
    ReadTest::SetUp();
    Exec("DROP TABLE IF EXISTS towns");
    Upload("towns", Towns());
  }

  // The query is appended as it stands, so values in it must already be escaped. Sorting drops the
  // order of the pages and matches the byte order that Where asks of the database.
  std::vector<std::string> Ids(const std::string& query) {
    std::vector<std::string> ids;
    for (const auto& f : AllPages("/ogc/collections/towns/items?limit=1000&" + query)) {
      ids.push_back(Member(f, "id").as_string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<std::string> Where(const std::string& sql) {
    return Column("SELECT id FROM towns WHERE " + sql + " ORDER BY id COLLATE \"C\"");
  }
};

TEST_F(OgcFilterTest, FiltersSelectWhatTheDatabaseSelects) {
  const std::string box = "ST_MakeEnvelope(0, 40, 10, 50, 4326)";
  // Each filter is paired with its SQL twin, so rows with a null are covered too: a null name
  // satisfies neither LIKE nor NOT LIKE, and n <> 3 leaves out the rows without n. The last pair
  // expects no match, as town names are a letter and a number; its quoting has to survive as plain
  // text.
  struct Case {
    std::string filter, where;
  } cases[] = {
      {"n > 50", "n > 50"},
      {"n >= 50 AND n <= 60", "n BETWEEN 50 AND 60"},
      {"n <> 3", "n <> 3"},
      {"r < -1.25", "r < -1.25"},
      {"name = 'B1'", "name = 'B1'"},
      {"name LIKE 'C%'", "name LIKE 'C%'"},
      {"name NOT LIKE '_1%'", "NOT (name LIKE '_1%')"},
      {"n BETWEEN 10 AND 20 OR ok = TRUE", "n BETWEEN 10 AND 20 OR ok"},
      {"NOT (n BETWEEN 10 AND 20)", "NOT (n BETWEEN 10 AND 20)"},
      {"n IN (1, 2, 3, 50, 99)", "n IN (1, 2, 3, 50, 99)"},
      {"name IN ('A7', 'G6') OR id = 't100'", "name IN ('A7', 'G6') OR id = 't100'"},
      {"name IS NULL", "name IS NULL"},
      {"n IS NOT NULL AND tags IS NULL", "n IS NOT NULL AND tags IS NULL"},
      {"day > '2024-06-15' AND day < TIMESTAMP('2024-09-01T00:00:00Z')",
       "day > '2024-06-15' AND day < '2024-09-01T00:00:00Z'"},
      {"S_INTERSECTS(geom, BBOX(0, 40, 10, 50))", "ST_Intersects(geom, " + box + ")"},
      {"S_INTERSECTS(geom, POLYGON((0 40, 10 40, 10 50, 0 50, 0 40))) AND n < 50",
       "ST_Intersects(geom, " + box + ") AND n < 50"},
      {"S_INTERSECTS(geom, MULTIPOLYGON(((0 40, 10 40, 10 50, 0 40)), ((20 50, 30 50, 30 60, 20 "
       "50))))",
       "ST_Intersects(geom, 'SRID=4326;MULTIPOLYGON(((0 40, 10 40, 10 50, 0 40)), ((20 50, 30 50, "
       "30 60, 20 50)))'::geometry)"},
      {"S_INTERSECTS(geom, LINESTRING(-10 35, 30 65))",
       "ST_Intersects(geom, 'SRID=4326;LINESTRING(-10 35, 30 65)'::geometry)"},
      {"S_INTERSECTS(geom, POINT(-10 35)) OR S_INTERSECTS(geom, MULTIPOINT((1.1 35.3), (0 0)))",
       "ST_Intersects(geom, 'SRID=4326;MULTIPOINT(-10 35, 1.1 35.3)'::geometry)"},
      {"name = 'O''Brien' OR name = '; DROP TABLE towns; --'", "false"},
  };
  // The checks are EXPECTs, so one differing filter does not hide the cases after it; the trace
  // names the filter that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Ids("filter=" + Escape(c.filter)), Where(c.where));
  }
  // cql2-json and plain parameters select the same as their text form.
  EXPECT_EQ(
      Ids("filter-lang=cql2-json&filter=" +
          Escape(
              R"({"op":"and","args":[{"op":">","args":[{"property":"n"},50]},)"
              R"({"op":"s_intersects","args":[{"property":"geom"},)"
              R"({"type":"Polygon","coordinates":[[[0,40],[10,40],[10,50],[0,50],[0,40]]]}]}]})")),
      Where("n > 50 AND ST_Intersects(geom, " + box + ")"));
  // Plain parameters are equality tests joined by AND. n is 50 for i = 36, 137 and 238, and of
  // these only 36 is a multiple of 3, so t036 alone is expected.
  EXPECT_EQ(Ids("ok=true&n=50"), Where("ok AND n = 50"));
  // A plain parameter and a filter narrow each other: A7 is the name of t007, whose n is 49.
  EXPECT_EQ(Ids("name=A7&filter=" + Escape("n > 0")), Where("name = 'A7' AND n > 0"));
  // The table still has its 300 rows after the filter whose text contained a DROP TABLE.
  EXPECT_EQ(Column("SELECT count(*) FROM towns")[0], "300");
}

TEST_F(OgcFilterTest, WhatDoesNotFitAnswers400) {
  struct Case {
    // The query holds everything after the question mark, already escaped. The cases with a zero
    // byte and with %FF are escaped by hand: a literal passed to Escape would end at its first
    // zero byte. Offsets in messages count from zero, so offset 3 in "n >> 3" is the second ">".
    std::string query, description;
  } cases[] = {
      {"filter=" + Escape("n >> 3"), "invalid filter: at offset 3: expected a value"},
      {"filter=" + Escape("nope = 1"), "invalid filter: unknown property nope"},
      {"filter=" + Escape("n = 'x'"), "invalid filter: = compares values of different types"},
      {"filter=" + Escape("S_INTERSECTS(geom, POINT(10 95))"),
       "invalid filter: a coordinate outside the range of latitude and longitude"},
      {"filter=" + Escape("name LIKE 'x\\'"),
       "invalid filter: a LIKE pattern cannot end with \"\\\""},
      {"filter=name%3D%27a%00%27", "invalid filter: a text that is no UTF-8 or holds a zero byte"},
      {"name=a%FF", "invalid name: a text that is no UTF-8 or holds a zero byte"},
      {"nope=1", "unknown parameter nope"},
      {"n=many", "invalid n: not a number"},
      {"crs=" + Escape("http://www.opengis.net/def/crs/EPSG/0/990099"),
       "invalid crs: the database knows no EPSG code 990099"},
      {"bbox=-1e8,-1e8,1e8,1e8&bbox-crs=" + Escape("http://www.opengis.net/def/crs/EPSG/0/3035"),
       "coordinates outside what a requested coordinate system can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    json::Value doc = GetJSON("/ogc/collections/towns/items?" + c.query, 400);
    EXPECT_EQ(Member(doc, "description"), json::Value(c.description));
  }
  // Without the layer, a parameter that names no queryable still answers 400 before 404.
  EXPECT_EQ(Member(GetJSON("/ogc/collections/no_such_layer/items?nope=1", 400), "description"),
            json::Value("unknown parameter nope"));
}

// Coordinates as a list of numbers, flattened.
std::vector<double> Coordinates(const json::Value& feature) {
  // Works for points, whose coordinates are a flat list of numbers; lines and polygons nest lists
  // inside. Each number is parsed from the text the JSON value keeps.
  std::vector<double> out;
  for (const auto& v : Member(Member(feature, "geometry"), "coordinates").as_list()) {
    out.push_back(std::stod(v.as_number().text));
  }
  return out;
}

TEST_F(OgcFilterTest, SystemsAndAxisOrder) {
  const std::string epsg = "http://www.opengis.net/def/crs/EPSG/0/";
  // t001 lies at 13.7°E 40.3°N.
  HttpReply plain = Get("/ogc/collections/towns/items/t001");
  EXPECT_EQ(plain.Header("Content-Crs"), "");  // unchanged without crs
  EXPECT_EQ(Coordinates(DecodeJSON(plain.body)), (std::vector<double>{-6.3, 40.3}));

  // The same point with its axes swapped: EPSG:4326 named by its URI puts latitude first, while
  // CRS84 below keeps longitude first like the plain reply.
  HttpReply latlon = Get("/ogc/collections/towns/items/t001?crs=" + Escape(epsg + "4326"));
  EXPECT_EQ(latlon.Header("Content-Crs"), "<" + epsg + "4326>");
  EXPECT_EQ(Coordinates(DecodeJSON(latlon.body)), (std::vector<double>{40.3, -6.3}));

  HttpReply crs84 = Get("/ogc/collections/towns/items/t001?crs=" +
                        Escape("http://www.opengis.net/def/crs/OGC/1.3/CRS84"));
  EXPECT_EQ(crs84.Header("Content-Crs"), "<http://www.opengis.net/def/crs/OGC/1.3/CRS84>");
  EXPECT_EQ(Coordinates(DecodeJSON(crs84.body)), (std::vector<double>{-6.3, 40.3}));

  // Projected: the database's own transform, no crs member in the geometry.
  HttpReply utm = Get("/ogc/collections/towns/items?limit=1&crs=" + Escape(epsg + "25830"));
  EXPECT_EQ(utm.Header("Content-Crs"), "<" + epsg + "25830>");
  const json::Value page = DecodeJSON(utm.body);
  const json::Value& first = Member(page, "features").as_list().at(0);
  // PostGIS can write a crs member into GeoJSON for systems other than 4326; here the system is
  // told by the Content-Crs header instead.
  EXPECT_TRUE(Member(Member(first, "geometry"), "crs").is_null());
  auto want = Query(
      "SELECT ST_X(g)::text, ST_Y(g)::text FROM (SELECT ST_Transform(geom, 25830) g "
      "FROM towns WHERE id = 't000') x");
  auto got = Coordinates(first);
  // Stops the test before the indexing below if the point did not come back with exactly two
  // numbers.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0], std::stod(*want[0][0]), 1e-6);
  EXPECT_NEAR(got[1], std::stod(*want[0][1]), 1e-6);

  // Boxes and filter geometries in another system select what the database selects.
  const std::string merc_box = "ST_Transform(ST_MakeEnvelope(0, 5e6, 1e6, 6e6, 3857), 4326)";
  EXPECT_EQ(Ids("bbox=0,5e6,1e6,6e6&bbox-crs=" + Escape(epsg + "3857")),
            Where("ST_Intersects(geom, " + merc_box + ")"));
  EXPECT_EQ(Ids("filter-crs=" + Escape(epsg + "3857") +
                "&filter=" + Escape("S_INTERSECTS(geom, BBOX(0, 5e6, 1e6, 6e6))")),
            Where("ST_Intersects(geom, " + merc_box + ")"));
  // EPSG:4326 by URI is latitude first, for boxes and filter geometries alike.
  const std::string box = "ST_MakeEnvelope(0, 40, 10, 50, 4326)";
  // Read latitude first, the box spans latitude 40 to 50 and longitude 0 to 10, which is the
  // envelope above. Read the other way round it would cover a different area, so a missed swap
  // shows up in the ids.
  EXPECT_EQ(Ids("bbox=40,0,50,10&bbox-crs=" + Escape(epsg + "4326")),
            Where("ST_Intersects(geom, " + box + ")"));
  EXPECT_EQ(Ids("filter-crs=" + Escape(epsg + "4326") + "&filter=" +
                Escape("S_INTERSECTS(geom, POLYGON((40 0, 40 10, 50 10, 50 0, 40 0)))")),
            Where("ST_Intersects(geom, " + box + ")"));
}

TEST_F(OgcFilterTest, CollectionListsSystemsAndQueryables) {
  Exec("DROP TABLE IF EXISTS utm_towns");
  // The last argument is the SRID the coordinates are stored in. It should come back as storageCrs
  // and as the last entry of the crs list, whose order is part of the comparison.
  Upload("utm_towns",
         {FeatureText("u1", R"({"type":"Point","coordinates":[500000,5800000]})", "{}")}, 25832);
  json::Value doc = GetJSON("/ogc/collections/utm_towns");
  EXPECT_EQ(Member(doc, "storageCrs"), json::Value("http://www.opengis.net/def/crs/EPSG/0/25832"));
  EXPECT_EQ(Member(doc, "crs"),
            json::Value(json::List{"http://www.opengis.net/def/crs/OGC/1.3/CRS84",
                                   "http://www.opengis.net/def/crs/EPSG/0/4326",
                                   "http://www.opengis.net/def/crs/EPSG/0/3857",
                                   "http://www.opengis.net/def/crs/EPSG/0/25832"}));
  // The schema is fetched through the link the collection advertises, so both the link and the
  // route behind it are checked.
  const std::string queryables = LinkTarget(GetJSON("/ogc/collections/towns"),
                                            "http://www.opengis.net/def/rel/ogc/1.0/queryables");
  EXPECT_EQ(queryables, "/ogc/collections/towns/queryables");
  HttpReply reply = Get(queryables);
  EXPECT_EQ(reply.Header("Content-Type"), "application/schema+json");
  const json::Value schema = DecodeJSON(reply.body);
  const json::Value& props = Member(schema, "properties");
  EXPECT_EQ(Member(Member(props, "n"), "type"), json::Value("integer"));
  EXPECT_EQ(Member(Member(props, "r"), "type"), json::Value("number"));
  EXPECT_EQ(Member(Member(props, "ok"), "type"), json::Value("boolean"));
  EXPECT_EQ(Member(Member(props, "geom"), "format"), json::Value("geometry-any"));
}

}  // namespace
}  // namespace geodock::test
