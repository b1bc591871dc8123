#include "feature/names.hpp"

#include <gtest/gtest.h>

namespace geodock::feature {
namespace {

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(NamesTest, NormalizeLayerName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Stra%C3%9Fen",
       "Stra\xc3\x9f"
       "en"},
      {"my%20layer", "my layer"},
      {"my layer", "my layer"},
      {"roads%2Fmain", "roadsmain"},
      {"100%", "100"},     // undecodable: the raw text is filtered
      {"%zz%41", "zz41"},  // one bad escape leaves every escape undecoded
      {"a+b", "ab"},
      {"  x  ", "x"},
      {"x.y", "xy"},
      {"%E2%82%AC", ""},                 // a currency sign is a symbol
      {"%FF", ""},                       // an invalid byte
      {"x\xc2\xb2", "x\xc2\xb2"},        // superscript two is a number
      {"\xe2\x85\xab", "\xe2\x85\xab"},  // Roman numeral twelve
      {"a\xc2\xa0"
       "b",
       "ab"},  // no-break space inside is dropped
      {"a\tb", "ab"},
      {"%20%C2%A0x%09", "x"},  // Unicode white space trimmed at both ends
      {"a !b", "a b"},
      {"! a", "a"},  // trimmed again after filtering
      {"-", "-"},
      {"_", "_"},
      {"", ""},
      // A table name holds 63 bytes; a longer name would write into a shorter one's table.
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(63, 'a') + "bbb", ""},
      {" " + std::string(63, 'a') + "!! ", std::string(63, 'a')},  // measured after filtering
      {Repeat("\xe6\x9d\xb1", 21), Repeat("\xe6\x9d\xb1", 21)},    // 63 bytes
      {Repeat("\xe6\x9d\xb1", 22), ""},
      {Repeat("%E6%9D%B1", 22), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeLayerName(c.in), c.want) << c.in;
}

TEST(NamesTest, NormalizeColName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Name", "Name"},
      {"name", "name"},
      {"road type", "road_type"},
      {"road_type_2", "road_type_2"},
      {"road_", "road"},
      {"a--b", "a__b"},
      {"a.b.c", "a_b_c"},
      {"h\xc3\xb6he", "h_he"},
      {"1st", "p_1st"},
      {"_1st", "p_1st"},
      {"_id", "id"},
      {" id ", "id"},
      {"__geom__", "geom"},
      {"***", ""},
      {"__", ""},
      {"\xce\xa9mega", "mega"},
      {"\xce\xb1\xce\xb2", ""},
      {"a\xff"
       "b",
       "a_b"},  // an invalid byte is one character
      {"\xe2\x80\x83x\xe2\x80\x83", "x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string got = NormalizeColName(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    if (!got.empty()) {
      EXPECT_TRUE(ValidColName(got)) << got;
    }
  }
}

TEST(NamesTest, Validity) {
  EXPECT_TRUE(ValidLayerName("My Roads"));
  EXPECT_TRUE(
      ValidLayerName("Stra\xc3\x9f"
                     "en-2024_v"));
  EXPECT_FALSE(ValidLayerName(""));
  EXPECT_FALSE(ValidLayerName("roads\n"));
  EXPECT_FALSE(ValidLayerName("a\"b"));
  EXPECT_FALSE(ValidLayerName("a;b"));
  EXPECT_FALSE(ValidLayerName("\xff"));
  EXPECT_FALSE(ValidLayerName("\xef\xbf\xbd"));
  EXPECT_TRUE(ValidLayerName(std::string(63, 'a')));
  EXPECT_FALSE(ValidLayerName(std::string(64, 'a')));

  EXPECT_TRUE(ValidColName("_a1"));
  EXPECT_TRUE(ValidColName("ID"));
  EXPECT_FALSE(ValidColName(""));
  EXPECT_FALSE(ValidColName("1a"));
  EXPECT_FALSE(ValidColName("a b"));
  EXPECT_FALSE(ValidColName("a\n"));
}

}  // namespace
}  // namespace geodock::feature
