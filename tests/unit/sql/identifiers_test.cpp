#include "sql/identifiers.hpp"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace geodock::sql
