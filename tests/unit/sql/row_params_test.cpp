/*
 * Checks the text parameters sent for one upserted row. Encode turns the properties into texts,
 * one per column, and AppendValues or AppendBatchValues then lists pointers to id, geometry, SRID
 * and columns in placeholder order. The expected texts come from buildUpsertArgs and ParamText, so
 * the two routes must agree on every conversion. Since the result is raw pointers, the strings
 * passed in and the encoded object must stay alive until they are read.
 */
#include "sql/row_params.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "sql/upsert_statement.hpp"

namespace geodock::sql {
namespace {

// The result is dereferenced unchecked, so callers must pass valid JSON.
json::Value Parse(std::string_view text) {
  json::Reader r(text);
  return *r.Decode();
}

// The parameters as the database layer sends them; "NULL" for a null pointer.
std::vector<std::string> Texts(const std::vector<const char*>& values) {
  std::vector<std::string> out;
  for (const char* v : values) out.push_back(v ? v : "NULL");
  return out;
}

// Runs each value under each type word, including an empty and an unknown one, so that values that
// do not suit their column are compared as well.
TEST(RowParamsTest, SameTextsAsTheStatementValues) {
  const char* values[] = {"5",
                          "-0",
                          "1.50",
                          "1e400",
                          "9223372036854775808",
                          "0.1",
                          "1e-400",
                          "true",
                          "false",
                          "\"s\"",
                          "\"\"",
                          "[1,\"a\"]",
                          "{\"b\":1.50,\"a\":\"<\"}",
                          "{\"k\":null}",
                          "null",
                          "\"\\u00e9\""};
  const char* types[] = {"bigint", "double precision", "boolean", "text", "jsonb", "", "int4"};
  for (const char* type : types) {
    std::vector<std::string> cols, words;
    json::Map props;
    for (size_t i = 0; i < std::size(values); ++i) {
      std::string col = "c";
      // Counting from 100 keeps the names at three digits, so c100 to c115 sort as text in the
      // order they are added, and c999 still comes last.
      col += std::to_string(100 + i);  // in byte order
      cols.push_back(col);
      words.push_back(type);
      props.emplace(col, Parse(values[i]));
    }
    cols.push_back("c999");  // absent from the map
    words.push_back(type);
    feature::ColTypes col_types;
    // buildUpsertArgs looks types up by column name, while Encode takes them as a list parallel to
    // cols, so both are filled from the same word.
    for (const auto& col : cols) col_types.emplace(col, type);

    auto args = buildUpsertArgs("id-1", "{}", 4326, cols, props, col_types);
    ASSERT_TRUE(args.ok());
    std::vector<std::string> want;
    for (const auto& a : *args) want.push_back(ParamText(a).value_or("NULL"));

    const std::string id = "id-1", geom = "{}", srid = "4326";  // outlive the pointers
    auto encoded = RowParams::Encode(id, geom, props, cols, words);
    ASSERT_TRUE(encoded.ok());
    std::vector<const char*> got;
    encoded->AppendValues(id, geom, srid, got);
    EXPECT_EQ(Texts(got), want) << type;
  }
}

// The map iterates a before b, but the parameters must follow the column list: b's 2 comes before
// a's 1. A single forward pass over the map would miss a.
TEST(RowParamsTest, ColumnsOutOfOrderAreStillFound) {
  json::Map props{{"a", json::Number{"1"}}, {"b", json::Number{"2"}}};
  const std::string id = "i", geom = "{}", srid = "1";
  auto encoded = RowParams::Encode(id, geom, props, {"b", "a"}, {"bigint", "bigint"});
  ASSERT_TRUE(encoded.ok());
  std::vector<const char*> got;
  encoded->AppendValues(id, geom, srid, got);
  EXPECT_EQ(Texts(got), (std::vector<std::string>{"i", "{}", "1", "2", "1"}));
}

// The batch form has two geometry parameters, EWKB hex and GeoJSON text, and exactly one is set;
// the statement takes whichever is not null. The order is id, EWKB, text, SRID, columns, matching
// $1 to $5 in buildUpsertRowsSQL. The hex carries no SRID, as that travels separately.
TEST(RowParamsTest, BatchedRowsCarryTheGeometryAsEWKBWhenTheyCan) {
  const std::string id = "i", srid = "1";
  const std::string plain = R"({"type":"Point","coordinates":[1,2]})";
  const std::string other = R"({"type":"GeometryCollection","geometries":[]})";
  json::Map props{{"a", json::Number{"1"}}};
  for (const std::string& geom : {plain, other}) {
    auto encoded = RowParams::Encode(id, geom, props, {"a"}, {"bigint"});
    ASSERT_TRUE(encoded.ok());
    std::vector<const char*> got;
    encoded->AppendBatchValues(id, geom, srid, got);
    const bool wkb = geom == plain;
    EXPECT_EQ(Texts(got), (std::vector<std::string>{
                              "i", wkb ? "0101000000000000000000f03f0000000000000040" : "NULL",
                              wkb ? "NULL" : geom, "1", "1"}));
  }
}

// Text parameters go out as zero-terminated strings, so a zero byte would silently cut the value
// short. The id is checked too: in the last case the jsonb column is acceptable and the id alone
// causes the refusal.
TEST(RowParamsTest, ZeroBytesAreRefused) {
  // The explicit length 3 is needed because a string built from the bare literal would stop at the
  // zero.
  json::Map props{{"s", std::string("a\0b", 3)}};
  struct Case {
    std::string id, type;
    bool ok;
  } cases[] = {
      {"i", "text", false},
      {"i", "jsonb", true},  // written as \u0000
      {std::string("i\0", 2), "jsonb", false},
  };
  for (const Case& c : cases) {
    auto encoded = RowParams::Encode(c.id, "{}", props, {"s"}, {c.type});
    EXPECT_EQ(encoded.ok(), c.ok) << c.type;
    if (!encoded.ok()) {
      EXPECT_EQ(encoded.error().message(), "text value holds a zero byte");
    }
  }
}

}  // namespace
}  // namespace geodock::sql
