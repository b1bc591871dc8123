// Query parameters of the read routes, the paging cursor and the links built from a request.
#include "handler/ogc_params.hpp"

#include <gtest/gtest.h>

#include "handler/ogc_reply.hpp"

namespace geodock::handler::ogc {
namespace {

TEST(ItemsParamsTest, Accepted) {
  struct Case {
    std::string query;
    int64_t limit;
    std::vector<store::Envelope> boxes;
    std::optional<std::vector<std::string>> properties;
    std::optional<std::string> after;
  } cases[] = {
      {"", 10, {}, {}, {}},
      {"limit=1", 1, {}, {}, {}},
      {"limit=10000", 10000, {}, {}, {}},
      {"limit=10001", 10000, {}, {}, {}},  // lowered to the maximum
      {"limit=99999999999999999999999", 10000, {}, {}, {}},
      {"bbox=-10,-5.5,10,5.5", 10, {{-10, -5.5, 10, 5.5}}, {}, {}},
      {"bbox=1,2,-100,3,4,200", 10, {{1, 2, 3, 4}}, {}, {}},  // heights dropped
      {"bbox=170,-10,-170,10", 10, {{170, -10, 180, 10}, {-180, -10, -170, 10}}, {}, {}},
      {"bbox=-180,-90,180,90", 10, {{-180, -90, 180, 90}}, {}, {}},
      {"properties=name,+lanes,name", 10, {}, std::vector<std::string>{"name", "lanes"}, {}},
      {"properties=", 10, {}, std::vector<std::string>{}, {}},
      {"cursor=YS9i", 10, {}, {}, "a/b"},
      {"datetime=2024-03-05", 10, {}, {}, {}},
      {"datetime=2024-03-05T14:07:09.25Z/..", 10, {}, {}, {}},
      {"datetime=../2024-03-05T14:07:09%2B01:00", 10, {}, {}, {}},
      {"f=json&&limit=5&", 5, {}, {}, {}},
      {"f=geojson", 10, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto p = ParseItemsParams(c.query);
    ASSERT_TRUE(p.ok()) << c.query << ": " << p.error().message();
    EXPECT_EQ(p->limit, c.limit) << c.query;
    ASSERT_EQ(p->boxes.size(), c.boxes.size()) << c.query;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(p->boxes[i].min_x, c.boxes[i].min_x) << c.query;
      EXPECT_EQ(p->boxes[i].min_y, c.boxes[i].min_y) << c.query;
      EXPECT_EQ(p->boxes[i].max_x, c.boxes[i].max_x) << c.query;
      EXPECT_EQ(p->boxes[i].max_y, c.boxes[i].max_y) << c.query;
    }
    EXPECT_EQ(p->properties, c.properties) << c.query;
    EXPECT_EQ(p->after, c.after) << c.query;
  }
}

TEST(ItemsParamsTest, Refused) {
  struct Case {
    std::string query, error;
  } cases[] = {
      {"limit=0", "invalid limit: not a positive integer"},
      {"limit=-1", "invalid limit: not a positive integer"},
      {"limit=ten", "invalid limit: not a positive integer"},
      {"limit=", "invalid limit: not a positive integer"},
      {"limit=1&limit=2", "parameter limit is given more than once"},
      {"bbox=1,2,3", "invalid bbox: expected four or six numbers separated by commas"},
      {"bbox=1,2,3,4,5", "invalid bbox: expected four or six numbers separated by commas"},
      {"bbox=1,2,,4", "invalid bbox: expected four or six numbers separated by commas"},
      {"bbox=1,2,3,x", "invalid bbox: expected four or six numbers separated by commas"},
      {"bbox=1,2,3,4%20", "invalid bbox: expected four or six numbers separated by commas"},
      {"bbox=1,2,3,nan", "invalid bbox: expected four or six numbers separated by commas"},
      {"bbox=0,10,1,5", "invalid bbox: min y above max y"},
      {"bbox=0,0,1,91", "invalid bbox: latitude outside -90..90"},
      {"bbox=-181,0,1,1", "invalid bbox: longitude outside -180..180"},
      {"bbox=0,0,5,1,1,4", "invalid bbox: min z above max z"},
      {"properties=a,,b", "invalid properties: empty name in the list"},
      {"cursor=a", "invalid cursor: not a cursor of this service"},
      {"cursor=YR", "invalid cursor: not a cursor of this service"},  // bits left over
      {"cursor=a+b", "invalid cursor: not a cursor of this service"},
      {"datetime=yesterday", "invalid datetime: expected an RFC 3339 instant or interval"},
      {"datetime=../..", "invalid datetime: expected an RFC 3339 instant or interval"},
      {"datetime=2024-03-05T14:07:09",
       "invalid datetime: expected an RFC 3339 instant or interval"},
      {"f=html", "invalid f: the only format is json"},
      {"bbox-crs=x",
       "invalid bbox-crs: expected http://www.opengis.net/def/crs/OGC/1.3/CRS84 or "
       "http://www.opengis.net/def/crs/EPSG/0/{code}"},
      {"crs=http://www.opengis.net/def/crs/EPSG/0/-1",
       "invalid crs: an EPSG code is a positive integer"},
      {"filter-crs=[EPSG:4326x]", "invalid filter-crs: an EPSG code is a positive integer"},
      {"bbox=3,0,1,1&bbox-crs=[EPSG:3857]", "invalid bbox: min above max"},
      {"filter=a%3D", "invalid filter: at offset 2: expected a value"},
      {"filter=a%3D1&filter-lang=cql", "invalid filter-lang: expected cql2-text or cql2-json"},
      {"filter=a%3D1&filter-lang=cql2-json",
       "invalid filter: invalid character 'a' looking for beginning of value"},
      {"limit=%zz", "malformed query string"},
  };
  for (const auto& c : cases) {
    auto p = ParseItemsParams(c.query);
    ASSERT_FALSE(p.ok()) << c.query;
    EXPECT_EQ(p.error().message(), c.error) << c.query;
  }
}

// Filters, systems and property=value parameters: parsed here, checked against the layer later.
TEST(ItemsParamsTest, FilterAndSystems) {
  auto p = ParseItemsParams(
      "name=roads&filter-lang=cql2-json&filter=%7B%22op%22:%22isNull%22,%22args%22:[%7B%22property%"
      "22:%22a%22%7D]%7D&crs=http://www.opengis.net/def/crs/EPSG/0/25832&bbox=500000,5e6,6e5,6e6&"
      "bbox-crs=[EPSG:25832]&filter-crs=http://www.opengis.net/def/crs/OGC/1.3/CRS84");
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->equalities.size(), 1u);
  EXPECT_EQ(p->equalities[0].name + "=" + p->equalities[0].value, "name=roads");
  ASSERT_TRUE(p->filter);
  EXPECT_EQ(p->filter->op, feature::cql2::Op::kIsNull);
  EXPECT_EQ(p->crs, CrsName{25832});
  EXPECT_EQ(p->bbox_crs, CrsName{25832});
  EXPECT_EQ(p->filter_crs, CrsName{});
  ASSERT_EQ(p->boxes.size(), 1u);  // outside CRS84: no range check, no antimeridian split
  EXPECT_EQ(p->boxes[0].min_y, 5e6);
  EXPECT_EQ(p->carried.size(), 7u);  // a next page repeats them all
  EXPECT_EQ(CrsURI(*p->crs), "http://www.opengis.net/def/crs/EPSG/0/25832");
}

TEST(ItemParamsTest, OnlyTheSystemAndTheFormat) {
  auto crs = ParseItemParams("crs=http://www.opengis.net/def/crs/EPSG/0/4326&f=json");
  ASSERT_TRUE(crs.ok());
  EXPECT_EQ(*crs, CrsName{4326});
  EXPECT_EQ(*ParseItemParams(""), std::nullopt);
  EXPECT_EQ(ParseItemParams("name=x").error().message(), "unknown parameter name");
}

TEST(ItemsParamsTest, NextPageCarriesAllButTheCursor) {
  auto p = ParseItemsParams("limit=5&cursor=YQ&bbox=1,2,3,4&f=json");
  ASSERT_TRUE(p.ok());
  std::string carried;
  for (const auto& q : p->carried) carried += q.name + "=" + q.value + ";";
  EXPECT_EQ(carried, "limit=5;bbox=1,2,3,4;f=json;");
}

TEST(PlainParamsTest, OnlyTheFormat) {
  EXPECT_TRUE(CheckPlainParams("").ok());
  EXPECT_TRUE(CheckPlainParams("f=json").ok());
  EXPECT_EQ(CheckPlainParams("limit=1").error().message(), "unknown parameter limit");
  EXPECT_EQ(CheckPlainParams("f=geojson").error().message(), "invalid f: the only format is json");
}

TEST(CursorTest, RoundTripsEveryId) {
  const std::vector<std::string> ids = {
      "", "a", "ab", "abc", "abcd", "a/b?c=d&e", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x97\xba"};
  for (const std::string& id : ids) {
    std::string cursor = EncodeCursor(id);
    EXPECT_EQ(cursor.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"),
              std::string::npos);
    EXPECT_EQ(DecodeCursor(cursor), id);
  }
}

// A row id is text the database holds, so a cursor of other bytes names no row: it is refused
// (a 400) rather than sent to the database (which answered 500).
TEST(CursorTest, RefusesBytesNoIdHolds) {
  for (std::string bytes : {std::string("\xff\x01 x"), std::string("a\0b", 3), std::string("\xc3"),
                            std::string("\xed\xa0\x80")}) {
    EXPECT_EQ(DecodeCursor(EncodeCursor(bytes)), std::nullopt) << bytes;
  }
}

// Links name a layer or feature in one path segment that decodes back to it, whatever it holds.
TEST(UrlsTest, SegmentsDecodeBackToTheName) {
  util::Request req;
  req.headers.Add("Host", "maps.example:9000");
  Urls urls(req);
  EXPECT_EQ(urls.Api("/collections"), "http://maps.example:9000/ogc/collections");
  for (std::string id : {"plain", "a/b", "50%", "a%2Fb", "two words", "\xc3\xa4?#&+"}) {
    std::string url = urls.Item("Straßen Nord", id);
    EXPECT_EQ(url.rfind("http://maps.example:9000/ogc/collections/Stra%C3%9Fen%20Nord/items/", 0),
              0u)
        << url;
    EXPECT_EQ(LastPathSegment(url + "?f=json"), id) << url;
  }
  EXPECT_EQ(LastPathSegment("/ogc/collections/x/items/%zz"), std::nullopt);
}

TEST(UrlsTest, OriginFromTheHostHeader) {
  struct Case {
    std::string host, origin;
  } cases[] = {
      {"localhost:9000", "http://localhost:9000"},
      {"[::1]:9000", "http://[::1]:9000"},
      {"", ""},
      {"evil.example/path?", ""},
      {"a b", ""},
  };
  for (const auto& c : cases) {
    util::Request req;
    if (!c.host.empty()) req.headers.Add("Host", c.host);
    EXPECT_EQ(Urls(req).Api(), c.origin + "/ogc") << c.host;
  }
}

TEST(UrlsTest, QueryValuesAreEscaped) {
  EXPECT_EQ(WithQuery("/x", {{"bbox", "1,2,3,4"},
                             {"cursor", "a+b&c=d"},
                             {"datetime", "2024-01-01T00:00:00+01:00"}}),
            "/x?bbox=1,2,3,4&cursor=a%2Bb%26c%3Dd&datetime=2024-01-01T00:00:00%2B01:00");
}

}  // namespace
}  // namespace geodock::handler::ogc

namespace geodock::handler::ogc {
namespace {

TEST(TileParamsTest, PropertiesAndTheTileFormatOnly) {
  auto none = ParseTileParams("");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto some = ParseTileParams("properties=name,lanes,name&f=mvt");
  ASSERT_TRUE(some.ok()) << some.error().message();
  EXPECT_EQ(**some, (std::vector<std::string>{"name", "lanes"}));
  for (const char* refused :
       {"f=json", "limit=3", "properties=a&properties=b", "properties=a,,b"}) {
    EXPECT_FALSE(ParseTileParams(refused).ok()) << refused;
  }
}

}  // namespace
}  // namespace geodock::handler::ogc
