// The SRID a request asks for: which form values replace the default. The number rule under it
// (parseInt, util::ParseInt64 with a plus sign allowed) has its table in unit/util/ascii_test.
#include "handler/srid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace geodock::handler {
namespace {

TEST(SRIDTest, OnlyAPositiveNumberReplacesTheDefault) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string value;
    int64_t want;
  } cases[] = {
      {"3857", 3857},
      {"+3857", 3857},
      {"0003857", 3857},
      {" 3857 ", 3857},
      {"\t3857\r\n", 3857},
      {"\xc2\xa0"
       "3857\xe3\x80\x80",
       3857},  // Unicode white space: a no-break and an ideographic space
      {"9223372036854775807", kMax},
      {"", 4326},
      {"   ", 4326},
      {"0", 4326},
      {"+0", 4326},
      {"-0", 4326},
      {"-3857", 4326},
      {"-9223372036854775808", 4326},
      {"9223372036854775808", 4326},
      {"38.57", 4326},
      {"3857x", 4326},
      {"38 57", 4326},
      {"+-3857", 4326},
      {"\xef\xbc\x93\xef\xbc\x98\xef\xbc\x95\xef\xbc\x97", 4326},  // fullwidth digits
  };
  for (const auto& c : cases) EXPECT_EQ(SRIDFromValue(c.value, 4326), c.want) << c.value;
}

}  // namespace
}  // namespace geodock::handler
