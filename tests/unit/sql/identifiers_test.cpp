#include "sql/identifiers.hpp"

#include <gtest/gtest.h>

#include <set>

#include "feature/names.hpp"
#include "feature/sha1.hpp"
#include "sql/ddl.hpp"

namespace geodock::sql {
namespace {

TEST(IdentifiersTest, QuoteIdentifier) {
  EXPECT_EQ(QI("Roads"), "\"Roads\"");
  EXPECT_EQ(QI("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QI(""), "\"\"");
}

TEST(IdentifiersTest, UniqueIndexName) {
  struct Case {
    std::string layer, col, want;
  } cases[] = {
      {"roads", "code", "roads_code_uidx"},
      {"Stra\xc3\x9f"
       "en",
       "name", "Stra_en_name_uidx"},
      {"2024", "ref", "p_2024_ref_uidx"},
      {std::string(50, 'x'), "code", std::string(50, 'x') + "_code_uidx"},  // 60 bytes: kept
      {std::string(51, 'x'), "code", "uidx_17d10598e215f4d721ae6e7c2d593ad3a41e9461"},
      {"a_very_long_layer_name_that_keeps_going_and_going", "identifier_col",
       "uidx_ff9c76b00e3443255e9dc9f9ec321a6c4879943d"},
  };
  for (const auto& c : cases) EXPECT_EQ(uniqueIndexName(c.layer, c.col), c.want) << c.layer;
  EXPECT_EQ(HashedUniqueIndexName("roads", "code"), "uidx_" + feature::Sha1Hex("roads|code"));
}

// Names that fit keep their form; longer ones are cut on a character boundary and told apart by
// a hash of the whole name, so that no two layers share an index and none is cut by the server.
TEST(IdentifiersTest, GistIndexNameAlwaysFitsWhole) {
  const std::string fits(53, 'a');  // 53 + "_geom_gist" = 63 bytes
  EXPECT_EQ(GistIndexName("roads"), "roads_geom_gist");
  EXPECT_EQ(GistIndexName(fits), fits + "_geom_gist");

  std::string three_byte;  // 21 x U+6771, 63 bytes
  for (int i = 0; i < 21; ++i) three_byte += "\xe6\x9d\xb1";
  const std::string longer[] = {fits + "b", std::string(63, 'a'), std::string(62, 'a') + "b",
                                three_byte};
  std::set<std::string> seen;
  for (const auto& layer : longer) {
    std::string name = GistIndexName(layer);
    EXPECT_EQ(name, HashedGistIndexName(layer));
    EXPECT_LE(name.size(), feature::kMaxIdentifierBytes) << name;
    EXPECT_TRUE(name.ends_with("_" + feature::Sha1Hex(layer).substr(0, 8) + "_gist")) << name;
    EXPECT_TRUE(seen.insert(name).second) << "shared: " << name;
  }
  EXPECT_EQ(HashedGistIndexName(three_byte).size(), 16u * 3 + 14) << "cut between characters";
  EXPECT_EQ(HashedGistIndexName("roads"),
            "roads_" + feature::Sha1Hex("roads").substr(0, 8) + "_gist");
}

}  // namespace
}  // namespace geodock::sql
