#include "handler/entity_tags.hpp"

#include <gtest/gtest.h>

namespace geodock::handler {
namespace {

std::string Describe(const util::Result<std::vector<std::string>>& tags) {
  if (!tags.ok()) return "error: " + tags.error().message();
  std::string out;
  for (const auto& t : *tags) out += "[" + t + "]";
  return out;
}

TEST(EntityTagsTest, Lists) {
  using enum TagComparison;
  struct Case {
    std::vector<std::string> fields;
    TagComparison comparison;
    std::string want;
  } cases[] = {
      {{}, kStrong, ""},
      {{"\"abc\""}, kStrong, "[abc]"},
      {{" \"a\" , \"b\",,\"c\" "}, kStrong, "[a][b][c]"},
      {{"\"a\"", "\"b\""}, kStrong, "[a][b]"},
      {{"*"}, kStrong, "[*]"},
      {{" * "}, kWeak, "[*]"},
      {{"\"*\""}, kStrong, "[\"*\"]"},  // a quoted star is a tag, not "any"
      {{"W/\"a\""}, kStrong, "[W/a]"},  // never equal to a strong tag
      {{"W/\"a\", \"b\""}, kWeak, "[a][b]"},
      {{"\"\""}, kStrong, "[]"},
      {{"\"caf\xc3\xa9\""}, kStrong, "[caf\xc3\xa9]"},
      {{"abc"}, kStrong, "error: invalid If-Match header"},
      {{"\"a"}, kStrong, "error: invalid If-Match header"},
      {{"\"a\" \"b\""}, kStrong, "error: invalid If-Match header"},
      {{"\"a b\""}, kStrong, "error: invalid If-Match header"},
      {{"w/\"a\""}, kStrong, "error: invalid If-Match header"},
      {{"*, \"a\""}, kStrong, "error: invalid If-Match header"},
      {{"*", "\"a\""}, kStrong, "error: invalid If-Match header"},
      {{"\"a\"\x01"}, kStrong, "error: invalid If-Match header"},
  };
  for (const auto& c : cases) {
    std::string fields;
    for (const auto& f : c.fields) fields += "{" + f + "}";
    EXPECT_EQ(Describe(ParseEntityTags("If-Match", c.fields, c.comparison)), c.want) << fields;
  }
}

}  // namespace
}  // namespace geodock::handler
