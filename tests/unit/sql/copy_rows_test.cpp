/*
 * Checks the bytes and the statement that load rows through PostgreSQL's binary COPY. The append
 * functions add to a caller's string, so a stream is built by calling them in its own order:
 * header, then for each row a field count and its fields, then the trailer. A refused value or
 * geometry leaves the string as it was, which lets a caller fall back without undoing anything.
 */
#include "sql/copy_rows.hpp"

#include <gtest/gtest.h>

#include "sql/geometry_wkb.hpp"

namespace geodock::sql {
namespace {

// Taking ints lets the tables list bytes above 0x7f, which could be a narrowing error in a list of
// char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Each field is its length (big-endian) and its bytes in the type's binary form; a text the
// binary form would not make exactly what the type's text input makes of it is refused whole.
TEST(CopyRowsTest, ValuesTakeTheirTypesBinaryFormOrAreRefused) {
  struct Case {
    std::string_view type, text;
    std::optional<std::string> field;
  } cases[] = {
      {"text", "a\tb\\N", Bytes({0, 0, 0, 5}) + "a\tb\\N"},
      {"text", "", Bytes({0, 0, 0, 0})},
      {"varchar-like word", "x", Bytes({0, 0, 0, 1}) + "x"},  // any other word is text
      {"jsonb", "{\"k\":1}", Bytes({0, 0, 0, 8, 1}) + "{\"k\":1}"},
      {"bigint", "-2", Bytes({0, 0, 0, 8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe})},
      {"bigint", "9223372036854775807",
       Bytes({0, 0, 0, 8, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"bigint", "9223372036854775808", std::nullopt},
      {"bigint", "1.5", std::nullopt},
      {"bigint", " 1", std::nullopt},
      {"double precision", "1.5", Bytes({0, 0, 0, 8, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0})},
      {"double precision", "-0", Bytes({0, 0, 0, 8, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"double precision", "1e400", std::nullopt},
      {"double precision", "NaN", std::nullopt},
      {"double precision", "inf", std::nullopt},
      {"boolean", "true", Bytes({0, 0, 0, 1, 1})},
      {"boolean", "false", Bytes({0, 0, 0, 1, 0})},
      {"boolean", "yes", std::nullopt},
  };
  for (const Case& c : cases) {
    // Starting from "x" shows that a value is appended, and that a refusal neither clears the
    // string nor leaves a length behind.
    std::string out = "x";
    const bool taken = AppendCopyValue(out, c.type, c.text);
    EXPECT_EQ(taken, c.field.has_value()) << c.type << " " << c.text;
    EXPECT_EQ(out, "x" + c.field.value_or("")) << c.type << " " << c.text;
  }
}

TEST(CopyRowsTest, SRIDGoesIntoTheHeaderOfPlainEWKB) {
  const std::string point = *PlainGeometryWKB(R"({"type":"Point","coordinates":[1,2]})");
  const std::string z = *PlainGeometryWKB(R"({"type":"Point","coordinates":[1,2,3]})");
  // The type word gains the SRID flag (0x20000000), the SRID follows it, the rest is unchanged.
  auto field = [](std::string_view wkb, int64_t srid) -> std::optional<std::string> {
    std::string out;
    if (!AppendCopyEWKB(out, wkb, srid)) {
      EXPECT_EQ(out, "");
      return std::nullopt;
    }
    return out;
  };
  // The plain point has 21 bytes: byte order, type word and two doubles. The SRID adds 4, hence
  // the length 25. 4326 is 0x10e6, written low byte first, and substr(5) skips the byte order and
  // old type word.
  EXPECT_EQ(field(point, 4326),
            Bytes({0, 0, 0, 25, 1, 1, 0, 0, 0x20, 0xe6, 0x10, 0, 0}) + point.substr(5));
  // With Z the type word already has 0x80000000, so its high byte becomes 0xa0, and the third
  // double makes the length 33.
  EXPECT_EQ(field(z, 3857), Bytes({0, 0, 0, 33, 1, 1, 0, 0, 0xa0, 0x11, 0x0f, 0, 0}) + z.substr(5));
  EXPECT_TRUE(field(point, kMaxCopySRID).has_value());
  // 2^32 would turn into 0 if it were cut to 32 bits before the range check.
  for (int64_t srid : {int64_t{0}, int64_t{-1}, kMaxCopySRID + 1, int64_t{1} << 32}) {
    EXPECT_FALSE(field(point, srid).has_value()) << srid;
  }
  // Big-endian, short, or carrying an SRID already.
  const std::string with_srid = field(point, 4326)->substr(4);
  for (const std::string& wkb : {Bytes({0, 0, 0, 0, 1}), Bytes({1, 1}), with_srid}) {
    EXPECT_FALSE(field(wkb, 4326).has_value());
  }
}

// The signature needs its explicit length of 11 because it ends in a zero byte. Two zero words
// follow for flags and header extension. A row starts with a 16-bit field count, a null is the
// length -1 with no bytes, and the trailer is a field count of -1.
TEST(CopyRowsTest, DataIsFramedAsTheBinaryFormatSays) {
  std::string out;
  AppendCopyHeader(out);
  AppendCopyRow(out, 2);
  // Without a count this appends one null, which with "ab" makes up the two fields announced; a
  // count of 0 appends nothing.
  AppendCopyNulls(out);
  AppendCopyBytes(out, "ab");
  AppendCopyNulls(out, 0);
  AppendCopyTrailer(out);
  EXPECT_EQ(out, std::string("PGCOPY\n\377\r\n\0", 11) + Bytes({0, 0, 0, 0, 0, 0, 0, 0}) +
                     Bytes({0, 2, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2}) + "ab" +
                     Bytes({0xff, 0xff}));
}

TEST(CopyRowsTest, StatementNamesQuotedColumns) {
  // id and geom come before the given columns, so a row's fields must be appended in that order.
  EXPECT_EQ(buildCopySQL("My Layer", {"a\"b", "n"}),
            R"(COPY "My Layer" ("id", "geom", "a""b", "n") FROM STDIN (FORMAT binary))");
}

}  // namespace
}  // namespace geodock::sql
