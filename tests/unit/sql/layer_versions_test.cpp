/*
 * Checks that text becomes an E'' literal with quotes and backslashes doubled: \' turns into \\'',
 * which reads back as one backslash and one quote inside the literal.
 */
#include "sql/layer_versions.hpp"

#include <gtest/gtest.h>

namespace geodock::sql {
namespace {

TEST(QuoteLiteralTest, QuotesAndBackslashesCannotEndTheLiteral) {
  struct Case {
    const char* text;
    const char* literal;
  } cases[] = {
      {"roads", "E'roads'"},
      {"", "E''"},
      {"it's", "E'it''s'"},
      {"a\\", "E'a\\\\'"},
      {"\\'; DROP TABLE x; --", "E'\\\\''; DROP TABLE x; --'"},
      {"Straße 1", "E'Straße 1'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteLiteral(c.text), c.literal) << c.text;
}

}  // namespace
}  // namespace geodock::sql
