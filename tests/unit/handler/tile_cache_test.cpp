/*
 * Checks a byte-bounded cache of built tiles, in which an entry pairs shared bytes with the
 * version they were built at. Put replaces an entry under the same key, and Find both returns an
 * entry and marks it as recently used. When the budget is exceeded, the entry unused for longest
 * goes first, and a tile too big for the whole budget is not kept.
 */
#include "handler/tile_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace geodock::handler {
namespace {

std::shared_ptr<const std::string> Bytes(size_t n, char c = 'x') {
  return std::make_shared<const std::string>(n, c);
}

TEST(TileCacheTest, KeepsTheVersionEachTileWasBuiltAt) {
  TileCache cache(1 << 20);
  EXPECT_FALSE(cache.Find("a").has_value());
  cache.Put("a", 1, Bytes(10, '1'));
  cache.Put("a", 2, Bytes(10, '2'));  // replaces
  auto got = cache.Find("a");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->version, 2);
  EXPECT_EQ(*got->bytes, std::string(10, '2'));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(TileCacheTest, DropsTheLeastRecentlyUsedWithinItsBudget) {
  // The budget is 3600 bytes. Three tiles fit if each needs at most 200 bytes beyond its data,
  // while a fourth would bring the data alone to 4000 and force one out.
  TileCache cache(3 * 1000 + 3 * 200);  // three tiles of 1000 bytes and their bookkeeping
  cache.Put("a", 1, Bytes(1000));
  cache.Put("b", 1, Bytes(1000));
  cache.Put("c", 1, Bytes(1000));
  ASSERT_TRUE(cache.Find("a").has_value());  // now b is the oldest in use
  cache.Put("d", 1, Bytes(1000));
  EXPECT_TRUE(cache.Find("a").has_value());
  EXPECT_FALSE(cache.Find("b").has_value());
  EXPECT_TRUE(cache.Find("c").has_value());
  EXPECT_TRUE(cache.Find("d").has_value());
  EXPECT_LE(cache.used_bytes(), size_t{3 * 1000 + 3 * 200});
}

TEST(TileCacheTest, KeepsNothingLargerThanItsBudget) {
  TileCache cache(500);
  cache.Put("small", 1, Bytes(10));
  cache.Put("big", 1, Bytes(1000));
  EXPECT_FALSE(cache.Find("big").has_value());
  EXPECT_TRUE(cache.Find("small").has_value());
  // A tile grown past the budget takes its old entry with it.
  cache.Put("small", 2, Bytes(1000));
  // Keeping version 1 here would leave an outdated tile to be found after its replacement was
  // refused.
  EXPECT_FALSE(cache.Find("small").has_value());
  EXPECT_EQ(cache.used_bytes(), 0u);
}

}  // namespace
}  // namespace geodock::handler
