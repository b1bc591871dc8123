/*
 * Checks the two text forms of a Value by exact comparison: JSON from AppendString and ToJSON, and
 * the plain form from DefaultText. Both forms list map members in key order, so the tests build
 * maps out of order on purpose to show the sorting.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

namespace geodock::json {
namespace {

// Besides what JSON requires, the characters <, > and & and the separators U+2028 and U+2029 are
// escaped, while other valid UTF-8 such as \xc3\x9f passes through unchanged.
TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"stra\xc3\x9f"
       "e",
       "\"stra\xc3\x9f"
       "e\""},
      {"\xff", R"("\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // truncated sequence: one escape per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},         // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) {
    std::string out;
    // AppendString writes the surrounding quotes as well as the escaped text.
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(WriterTest, CompactWithSortedKeys) {
  Map inner{{"z", nullptr}, {"a", List{1, "x", true}}};
  Map m{{"upserted", 3}, {"mode", "json"}, {"b", Number{"1.50"}}, {"nested", inner}};
  EXPECT_EQ(ToJSON(m),
            R"({"b":1.50,"mode":"json","nested":{"a":[1,"x",true],"z":null},"upserted":3})");
  EXPECT_EQ(ToJSON(Map{}), "{}");
  EXPECT_EQ(ToJSON(List{}), "[]");
}

TEST(WriterTest, KeysSortByBytesNotLocale) {
  Map m{{"\xc3\xa9", 1}, {"Z", 2}, {"a", 3}};
  // The first bytes decide: Z is 0x5A, a is 0x61 and the last key starts with 0xC3.
  EXPECT_EQ(ToJSON(m), "{\"Z\":2,\"a\":3,\"\xc3\xa9\":1}");
}

// Strings appear without quotes even inside lists, so "[1 x y <nil>]" has three elements, not
// four, and the form cannot be read back reliably.
TEST(DefaultTextTest, Forms) {
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {"x y", "x y"},
      {Number{"1.50"}, "1.50"},
      {Number{"-0"}, "-0"},
      {true, "true"},
      {List{1, "x y", nullptr}, "[1 x y <nil>]"},
      {Map{{"b", List{1, "x y", nullptr}}, {"a", true}}, "map[a:true b:[1 x y <nil>]]"},
      {List{}, "[]"},
      {Map{}, "map[]"},
      {Map{{"k", Map{{"j", nullptr}}}}, "map[k:map[j:<nil>]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultText(c.in), c.want);
}

}  // namespace
}  // namespace geodock::json
