/*
 * Covers the path from a tile request to its cached answer: three path segments become an address,
 * the address becomes a cache key, and a version with a variant becomes an ETag that If-None-Match
 * is compared with. Text that is not a plain number answers 400, while a number outside the tile
 * grid answers 404. The keys and tags are compared with each other rather than with fixed text, so
 * their exact format may change as long as they stay distinct.
 */
#include "handler/tile_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace geodock::handler {
namespace {

TEST(TileAddressTest, ReadsTheThreeSegmentsOrAnswersAsTheStandardSays) {
  struct Case {
    // Row comes before column, as in the call below. At level z both run from 0 to 2^z - 1, so
    // 16777215 is the last one at level 24.
    const char *z, *row, *col;
    int status;  // 200 for an address
  } cases[] = {
      {"0", "0", "0", 200},
      {"3", "7", "0", 200},
      {"24", "16777215", "16777215", 200},
      {"3", "8", "0", 404},                     // rows run 0..7
      {"3", "0", "8", 404},                     // so do columns
      {"25", "0", "0", 404},                    // deeper than WebMercatorQuad
      {"99999999999999999999", "0", "0", 404},  // a number, but no tile matrix
      {"3", "99999999999999999999", "0", 404},  // a number, but no row
      {"", "0", "0", 400},
      {"-1", "0", "0", 400},
      {"+1", "0", "0", 400},
      {"1", "0x1", "0", 400},
      {"1", "0", "1.0", 400},
      {"1", "0", " 1", 400},
  };
  for (const auto& c : cases) {
    auto got = ParseTileAddress(c.z, c.row, c.col);
    SCOPED_TRACE(std::string(c.z) + "/" + c.row + "/" + c.col);
    if (c.status == 200) {
      // ASSERT stops the test here, since the lines below read through the optional.
      ASSERT_TRUE(got.address.has_value()) << got.description;
      EXPECT_EQ(got.address->z, std::stoi(c.z));
      EXPECT_EQ(got.address->row, std::stoll(c.row));
      EXPECT_EQ(got.address->col, std::stoll(c.col));
    } else {
      EXPECT_FALSE(got.address.has_value());
      EXPECT_EQ(got.status, c.status);
      EXPECT_FALSE(got.description.empty());
    }
  }
}

TEST(TileAddressTest, RowAndColumnAreNotSwappedInTheKey) {
  // The two addresses differ only in the order of 1 and 2, so a key that mixed them up would serve
  // the wrong tile.
  EXPECT_NE(TileKey("roads", {3, 1, 2}, {}), TileKey("roads", {3, 2, 1}, {}));
  EXPECT_NE(TileKey("roads", {3, 1, 2}, {"a"}), TileKey("roads", {3, 1, 2}, {}));
  EXPECT_NE(TileKey("ro", {3, 1, 2}, {}), TileKey("roads", {3, 1, 2}, {}));
}

TEST(TileAddressTest, ETagNamesVersionAndVariant) {
  const std::string etag = TileETag(42, "20000,name");
  // The tag is weak and opens with the version, so 42 gives W/"42- and the rest depends on the
  // variant.
  EXPECT_EQ(etag.substr(0, 6), "W/\"42-");
  EXPECT_NE(etag, TileETag(43, "20000,name"));
  EXPECT_NE(etag, TileETag(42, "20000"));
  EXPECT_EQ(etag, TileETag(42, "20000,name"));  // the same in every replica
}

TEST(TileAddressTest, IfNoneMatchComparesWeaklyInAList) {
  const std::string etag = TileETag(7, "v");
  // Dropping the two characters W/ leaves the quoted tag, which must still match because weak
  // comparison ignores that prefix.
  const std::string strong = etag.substr(2);  // without W/
  struct Case {
    std::string header;
    bool match;
  } cases[] = {
      {etag, true},
      {strong, true},
      {"*", true},
      {"\"x\", " + etag, true},
      {"\"x\",\t" + strong + " ", true},
      {"", false},
      {TileETag(8, "v"), false},
      {"\"x\", W/\"y\"", false},
      {",", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IfNoneMatch(c.header, etag), c.match) << c.header;
}

}  // namespace
}  // namespace geodock::handler
