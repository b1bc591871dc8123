#include "sql/copy_rows.hpp"

#include <gtest/gtest.h>

#include "sql/geometry_wkb.hpp"

namespace geodock::sql {
namespace {

TEST(CopyRowsTest, FieldsCannotEndAFieldOrARowOrReadAsNull) {
  struct Case {
    std::string_view value, field;
  } cases[] = {
      {"plain é", "plain é"},   {"a\tb", "a\\tb"},
      {"a\nb\rc", "a\\nb\\rc"}, {"\\N", "\\\\N"},  // the text \N, not NULL
      {"\\.", "\\\\."},                            // not the end-of-data marker
      {"C:\\x", "C:\\\\x"},     {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCopyField(out, c.value);
    EXPECT_EQ(out, c.field) << c.value;
  }
}

TEST(CopyRowsTest, SRIDGoesIntoTheHeaderOfPlainEWKB) {
  const std::string point = *PlainGeometryHexWKB(R"({"type":"Point","coordinates":[1,2]})");
  const std::string z = *PlainGeometryHexWKB(R"({"type":"Point","coordinates":[1,2,3]})");
  // The type word gains the SRID flag (0x20000000), the SRID follows it, the rest is unchanged.
  EXPECT_EQ(HexEWKBWithSRID(point, 4326), "0101000020E6100000" + point.substr(10));
  EXPECT_EQ(HexEWKBWithSRID(z, 3857), "01010000A0110F0000" + z.substr(10));
  EXPECT_TRUE(HexEWKBWithSRID(point, kMaxCopySRID).has_value());
  for (int64_t srid : {int64_t{0}, int64_t{-1}, kMaxCopySRID + 1, int64_t{1} << 32}) {
    EXPECT_FALSE(HexEWKBWithSRID(point, srid).has_value()) << srid;
  }
  for (std::string wkb : {std::string("0000000001"), std::string("0101"),
                          "0101000020E6100000" + point.substr(10)}) {  // big-endian, short, has one
    EXPECT_FALSE(HexEWKBWithSRID(wkb, 4326).has_value()) << wkb;
  }
}

TEST(CopyRowsTest, StatementNamesQuotedColumns) {
  EXPECT_EQ(buildCopySQL("My Layer", {"a\"b", "n"}),
            R"(COPY "My Layer" ("id", "geom", "a""b", "n") FROM STDIN)");
}

}  // namespace
}  // namespace geodock::sql
