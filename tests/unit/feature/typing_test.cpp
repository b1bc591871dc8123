/*
 * Checks how column types are derived from the properties of uploaded features. Property text is
 * parsed to a map, its keys are normalised to column names, each value is given a PostgreSQL type
 * word, and the words are merged feature by feature into one type per column. An empty word means
 * that no type is known yet, as after a null. Further tests cover when an existing column must be
 * widened and how the database's short type names map to the words used here.
 */
#include "feature/typing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace geodock::feature {
namespace {

// Bad text is recorded as a test failure and yields a default value, so the caller can go on to
// its other cases.
json::Value Parse(std::string_view text) {
  json::Reader r(text);
  auto v = r.Decode();
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Missing text and JSON null both count as no properties. The later of two equal keys wins, and
// numbers keep their spelling, so 1e400 passes through although no double can hold it.
TEST(TypingTest, PropsToMap) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"", "{}"},
      {"null", "{}"},
      {"{}", "{}"},
      {R"({"a":1.50,"b":{"c":[1e400,null]},"a":2})", R"({"a":2,"b":{"c":[1e400,null]}})"},
      {"[1]", "error: properties must be an object, got array"},
      {R"("x")", "error: properties must be an object, got string"},
      {"7", "error: properties must be an object, got number"},
      {"{", "error: unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto m = propsToMap(c.raw);
    EXPECT_EQ(m.ok() ? json::ToJSON(*m) : "error: " + m.error().message(), c.want) << c.raw;
  }
}

TEST(TypingTest, NormalizePropsMapKeepsValidNamesOnly) {
  json::Map raw{{"Name", 1}, {"name", 2}, {"road type", 3}, {"id", 4},
                {"_id", 5},  {"geom", 6}, {" geom ", 7},    {"ID", 8},
                {"***", 9},  {"1st", 10}, {"a b", nullptr}, {"Geom", 11}};
  json::Map norm = normalizePropsMap(raw);
  std::vector<std::string> keys;
  for (const auto& [k, v] : norm) keys.push_back(k);
  // Keys come in byte order, capitals before small letters. Of the twelve names, "id", "_id",
  // "geom", " geom " and "***" give no column; the reserved names are matched with case, so "ID"
  // and "Geom" stay.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Geom", "ID", "Name", "a_b", "name", "p_1st", "road_type"}));
  EXPECT_TRUE(norm.at("a_b").is_null());  // nulls are kept
  EXPECT_EQ(raw.size(), 12u);             // input untouched
}

// The spelling of a number decides: a plain integer within 64 bits is bigint, one past that range
// is double precision, and so is anything with a point or an exponent. A value beyond the largest
// double, such as 223456789e300 or about 2.2e308, becomes text. Null gives the empty word.
TEST(TypingTest, InferPgType) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {"7", "bigint"},
      {"-0", "bigint"},
      {"-9223372036854775808", "bigint"},
      {"9223372036854775807", "bigint"},
      {"9223372036854775808", "double precision"},
      {"7.0", "double precision"},
      {"1e3", "double precision"},
      {"1.7976931348623157e308", "double precision"},
      {"1e-400", "double precision"},  // underflow still fits the type
      {"-0.000001e-330", "double precision"},
      {"1e400", "text"},
      {"-1.8e308", "text"},
      {"223456789e300", "text"},
      {"\"12\"", "text"},
      {"true", "boolean"},
      {"{}", "jsonb"},
      {"[]", "jsonb"},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(inferPgType(Parse(c.json)), c.want) << c.json;
}

TEST(TypingTest, MergeTypeMatrix) {
  const std::string words[] = {"text", "bigint", "double precision", "boolean", "jsonb"};
  // Rows: existing (empty first, then the five words); columns: incoming, as `words`.
  const std::vector<std::vector<std::string>> want = {
      {"text", "bigint", "double precision", "boolean", "jsonb"},
      {"text", "text", "text", "text", "text"},
      {"text", "bigint", "double precision", "text", "text"},
      {"text", "double precision", "double precision", "text", "text"},
      {"text", "text", "text", "boolean", "text"},
      {"text", "text", "text", "text", "jsonb"},
  };
  for (size_t row = 0; row < want.size(); ++row) {
    // Row 0 is a column without a type, so row 2, for example, is words[1], bigint; with column 2,
    // double precision, it gives double precision.
    std::string existing = row == 0 ? "" : words[row - 1];
    for (size_t col = 0; col < 5; ++col) {
      EXPECT_EQ(mergeType(existing, words[col]), want[row][col]) << existing << " + " << words[col];
    }
    // An incoming null brings the empty word and must leave a known type as it is.
    if (row > 0) {
      EXPECT_EQ(mergeType(existing, ""), existing);
    }
  }
  EXPECT_EQ(mergeType("", ""), "");
}

// The column types of an upload whose features have these property objects.
std::string MergedTypes(const std::vector<std::string>& props) {
  ColTypes types;
  for (const auto& p : props) MergePropTypes(types, normalizePropsMap(*propsToMap(p)));
  std::string out;
  for (const auto& [col, word] : types) out += col + ":" + word + " ";
  return out;
}

TEST(TypingTest, MergingAcrossFeaturesIgnoresOrder) {
  struct Case {
    std::vector<std::string> props;
    std::string want;
  } cases[] = {
      {{R"({"a":1})", R"({"a":2.5})"}, "a:double precision "},
      {{R"({"a":1})", R"({"a":"x"})"}, "a:text "},
      {{R"({"a":true})", R"({"a":1})"}, "a:text "},
      {{R"({"a":{}})", R"({"a":[]})"}, "a:jsonb "},
      {{R"({"a":null})", R"({"a":null})"}, ""},
      {{R"({"a":null})", R"({"a":5})", "null", "{}"}, "a:bigint "},
      {{R"({"a":1,"b":true})", R"({"a":2e0,"c":"s"})", R"({"a":3})"},
       "a:double precision b:boolean c:text "},
  };
  // next_permutation stops after the last order in sorting sequence, so starting from a sorted
  // list is what makes the loop visit every order. The case with four features runs 24 times.
  for (auto& c : cases) {
    std::sort(c.props.begin(), c.props.end());
    do {
      EXPECT_EQ(MergedTypes(c.props), c.want);
    } while (std::next_permutation(c.props.begin(), c.props.end()));
  }
}

TEST(TypingTest, MergePropTypesReportsChangesAndIsForeseen) {
  ColTypes types;
  // Each step is foreseen by PropTypesWouldChange, which leaves the map alone, then merged.
  auto step = [&](const json::Map& props) {
    const ColTypes before = types;
    const bool foreseen = PropTypesWouldChange(types, props);
    EXPECT_EQ(types, before);
    const bool changed = MergePropTypes(types, props);
    EXPECT_EQ(foreseen, changed);
    // The returned flag must mean a real difference in the map, not just that a merge took place.
    EXPECT_EQ(changed, types != before);
    return changed;
  };
  EXPECT_TRUE(step(json::Map{{"a", 1}}));
  EXPECT_FALSE(step(json::Map{{"a", 2}, {"b", nullptr}}));
  EXPECT_TRUE(step(json::Map{{"a", json::Number{"2.5"}}}));
  EXPECT_FALSE(step(json::Map{{"a", 3}}));  // double absorbs bigint
  EXPECT_TRUE(step(json::Map{{"a", 3}, {"b", false}}));
  EXPECT_TRUE(step(json::Map{{"b", 1}}));  // boolean and bigint meet in text
  types["t"] = "text";                     // after a fallback
  EXPECT_FALSE(step(json::Map{{"t", true}, {"a", 4}}));
  // 1e400 fits no double and so counts as text, which turns the double precision column into text;
  // "j" is new.
  EXPECT_TRUE(step(json::Map{{"a", json::Number{"1e400"}}, {"j", json::List{}}}));
  EXPECT_EQ(types, (ColTypes{{"a", "text"}, {"b", "text"}, {"j", "jsonb"}, {"t", "text"}}));
}

// An existing column is widened to text from any other type, and from bigint also to double
// precision. It is not narrowed, and a type outside the five words, such as int4, can go to text
// only.
TEST(TypingTest, ShouldWidenMatrix) {
  const std::string desired[] = {"text", "bigint", "double precision", "boolean", "jsonb"};
  struct Row {
    std::string existing;
    std::string want;  // one letter per desired word: w(iden) or .(unchanged)
  } rows[] = {
      {"text", "....."},    {"bigint", "w.w.."}, {"double precision", "w...."},
      {"boolean", "w...."}, {"jsonb", "w...."},  {"int4", "w...."},
  };
  for (const auto& r : rows) {
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(shouldWiden(r.existing, desired[i]), r.want[i] == 'w')
          << r.existing << " to " << desired[i];
    }
  }
}

// Names are matched exactly, so a name without a mapping, or in capitals like "INT8", comes back
// unchanged.
TEST(TypingTest, NormalizeUdtToPgType) {
  std::pair<std::string, std::string> cases[] = {
      {"bool", "boolean"},
      {"int8", "bigint"},
      {"text", "text"},
      {"jsonb", "jsonb"},
      {"float8", "double precision"},
      {"int4", "int4"},
      {"varchar", "varchar"},
      {"INT8", "INT8"},
  };
  for (const auto& [udt, want] : cases) EXPECT_EQ(normalizeUdtToPgType(udt), want);
}

}  // namespace
}  // namespace geodock::feature
