/*
 * Runs the ASCII number and hex helpers over tables of inputs and expected results, with most rows
 * sitting at an edge of a range or of the syntax. The parsers must consume the whole text or
 * return nullopt, so a stray space, a fraction or an empty string is refused instead of being read
 * in part. The hex helpers go the other way and give lower-case digits, for raw bytes or for a
 * number at a fixed width.
 */
#include "util/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace geodock::util {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The limit is inclusive and leading zeros do not count against it, so "0007" passes a limit of 7.
// 18446744073709551616 is 2^64, which would wrap to 0 and pass any limit if overflow went
// unnoticed.
TEST(AsciiTest, DecimalDigitsUpToALimit) {
  struct Case {
    const char* text;
    uint64_t limit;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0, 0},
      {"1", 0, std::nullopt},
      {"0007", 7, 7},
      {"8", 7, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
      {"", UINT64_MAX, std::nullopt},
      {"+1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
      {"1.0", UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDecimalDigits(c.text, c.limit), c.want) << c.text << " limit " << c.limit;
  }
}

// The negative range reaches one further than the positive: 9223372036854775808 is refused, but
// with a minus it is kMin.
TEST(AsciiTest, SignedIntegersUnderEitherSignRule) {
  struct Case {
    const char* text;
    std::optional<int64_t> minus_only;  // PlusSign::kRejected
    std::optional<int64_t> plus_too;    // PlusSign::kAccepted
  } cases[] = {
      {"42", 42, 42},
      {"-42", -42, -42},
      {"+42", std::nullopt, 42},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"9223372036854775807", kMax, kMax},
      {"+9223372036854775807", std::nullopt, kMax},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775808", kMin, kMin},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"\xd9\xa1", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt64(c.text, PlusSign::kRejected), c.minus_only) << c.text;
    EXPECT_EQ(ParseInt64(c.text, PlusSign::kAccepted), c.plus_too) << c.text;
  }
}

TEST(AsciiTest, LowerCaseHex) {
  // The length is given because the first byte is NUL, where a view made from the bare literal
  // would end.
  EXPECT_EQ(HexEncode(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  EXPECT_EQ(HexEncode(""), "");

  struct Case {
    uint64_t value;
    int digits;
    const char* want;
  } cases[] = {
      {0x1f, 2, "1f"},
      {0x7, 2, "07"},
      {0xfeff, 4, "feff"},
      {0x1f600, 8, "0001f600"},
      {0xabc, 2, "bc"},
      {0xffffffff, 8, "ffffffff"},
      {0x0123456789abcdefULL, 16, "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the digits are appended. Short values are padded
    // with zeros, 0x7 to "07", and long ones keep their low digits, 0xabc to "bc".
    std::string out = "\\u";
    AppendHex(out, c.value, c.digits);
    EXPECT_EQ(out, std::string("\\u") + c.want) << c.value;
  }
}

}  // namespace
}  // namespace geodock::util
