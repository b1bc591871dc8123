/*
 * Checks the SQL text of the upserts and the values that fill its placeholders. The single-row
 * statement numbers id, GeoJSON and SRID as $1 to $3 and the columns from $4, and buildUpsertArgs
 * returns its values in that order, so both must be given the same column list. The multi-row
 * forms insert an EWKB parameter at $2, which moves the SRID to $4 and the first column to $5.
 * encodeValueForType picks how a JSON value is sent from the column's type word.
 */
#include "sql/upsert_statement.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace geodock::sql {
namespace {

TEST(UpsertStatementTest, StatementText) {
  EXPECT_EQ(buildUpsertSQL("roads", {"lanes", "name"}, {{"lanes", "bigint"}, {"name", "text"}}),
            "INSERT INTO \"roads\" (\"id\", \"geom\", \"lanes\", \"name\") VALUES ($1, "
            "ST_SetSRID(ST_GeomFromGeoJSON($2), $3), $4::bigint, $5::text)\n"
            "ON CONFLICT (id) DO UPDATE SET geom = EXCLUDED.geom, \"lanes\" = EXCLUDED.\"lanes\", "
            "\"name\" = EXCLUDED.\"name\";");
  // Without extra columns the conflict clause still has geom to set, so the statement stays valid.
  // The quotes in the layer name are doubled.
  EXPECT_EQ(buildUpsertSQL("My \"Layer\"", {}, {}),
            "INSERT INTO \"My \"\"Layer\"\"\" (\"id\", \"geom\") VALUES ($1, "
            "ST_SetSRID(ST_GeomFromGeoJSON($2), $3))\n"
            "ON CONFLICT (id) DO UPDATE SET geom = EXCLUDED.geom;");
}

// Every parameter is an array except the SRID, which is shared by the rows. The unnest calls
// advance together, so element n of each array forms row n and the arrays must have equal lengths.
// The WHERE clause skips the update when nothing differs: casts to bytea and C-collated text
// compare the stored form exactly, and IS DISTINCT FROM treats two nulls as equal.
TEST(UpsertStatementTest, SeveralRowsAsArrays) {
  feature::ColTypes types = {{"lanes", "bigint"}, {"x\"y", "jsonb"}};
  EXPECT_EQ(buildUpsertArraysSQL("roads", {"lanes", "x\"y"}, types),
            "INSERT INTO \"roads\" (\"id\", \"geom\", \"lanes\", \"x\"\"y\") SELECT r.id, "
            "ST_SetSRID(COALESCE(r.wkb, ST_GeomFromGeoJSON(r.gj)), $4), r.p1, r.p2 FROM (SELECT "
            "unnest($1::text[]) AS id, unnest($2::geometry[]) AS wkb, unnest($3::text[]) AS gj, "
            "unnest($5::bigint[]) AS p1, unnest($6::jsonb[]) AS p2) AS r\n"
            "ON CONFLICT (id) DO UPDATE SET geom = EXCLUDED.geom, \"lanes\" = EXCLUDED.\"lanes\", "
            "\"x\"\"y\" = EXCLUDED.\"x\"\"y\"\n"
            "WHERE (\"roads\".geom::bytea, \"roads\".\"lanes\"::text COLLATE \"C\", "
            "\"roads\".\"x\"\"y\"::text COLLATE \"C\") IS DISTINCT FROM (EXCLUDED.geom::bytea, "
            "EXCLUDED.\"lanes\"::text COLLATE \"C\", EXCLUDED.\"x\"\"y\"::text COLLATE \"C\");");
  // Only the five words reach the text; anything else is cast as text.
  std::string sql = buildUpsertArraysSQL("t", {"e"}, {{"e", "int4[]); DROP TABLE x; --"}});
  // A type word is written into the SQL unquoted, so an unknown one must be replaced rather than
  // escaped.
  EXPECT_NE(sql.find("unnest($5::text[]) AS p1"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("DROP"), std::string::npos);
}

TEST(UpsertStatementTest, SeveralRowsAsValues) {
  feature::ColTypes types = {{"lanes", "bigint"}};
  // One row gives the single-row statement, with one geometry parameter and no WHERE clause. Its
  // parameters are therefore laid out differently from those for several rows.
  EXPECT_EQ(buildUpsertRowsSQL("roads", {"lanes"}, types, 1),
            buildUpsertSQL("roads", {"lanes"}, types));
  // Each row takes four fixed parameters plus one per column, so with one column row 3 starts at 2
  // * 5 + 1 = 11. The SRID is repeated in each row.
  EXPECT_EQ(
      buildUpsertRowsSQL("roads", {"lanes"}, types, 3),
      "INSERT INTO \"roads\" (\"id\", \"geom\", \"lanes\") VALUES "
      "($1, ST_SetSRID(COALESCE($2::geometry, ST_GeomFromGeoJSON($3)), $4), $5::bigint), "
      "($6, ST_SetSRID(COALESCE($7::geometry, ST_GeomFromGeoJSON($8)), $9), $10::bigint), "
      "($11, ST_SetSRID(COALESCE($12::geometry, ST_GeomFromGeoJSON($13)), $14), $15::bigint)\n"
      "ON CONFLICT (id) DO UPDATE SET geom = EXCLUDED.geom, \"lanes\" = EXCLUDED.\"lanes\"\n"
      "WHERE (\"roads\".geom::bytea, \"roads\".\"lanes\"::text COLLATE \"C\") IS DISTINCT FROM "
      "(EXCLUDED.geom::bytea, EXCLUDED.\"lanes\"::text COLLATE \"C\");");
}

// Columns are numbered from $4 in list order, so a is $4 and the tenth, j, is $13. Columns f to j
// have no type entry and get the same text cast as the empty and unknown words.
TEST(UpsertStatementTest, PlaceholderCasts) {
  std::vector<std::string> cols = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  feature::ColTypes types = {{"a", "jsonb"},
                             {"b", "boolean"},
                             {"c", ""},  // c: empty word
                             {"d", "double precision"},
                             {"e", "int4); DROP TABLE x; --"}};
  std::string sql = buildUpsertSQL("t", cols, types);
  for (std::string_view want : {"$4::jsonb, $5::boolean, $6::text, $7::double precision, "
                                "$8::text, $9::text",
                                "$13::text)"}) {
    EXPECT_NE(sql.find(want), std::string::npos) << want << " in " << sql;
  }
  EXPECT_EQ(sql.find("DROP"), std::string::npos);  // only the five words reach the text
}

json::Value Parse(std::string_view text) {
  json::Reader r(text);
  return *r.Decode();
}

std::string Show(const StatementValue& v) {
  // The names are looked up by variant index, so their order must match the alternatives of
  // StatementValue. A null shows as the bare word, which keeps it apart from an empty text, shown
  // as "text:".
  static constexpr const char* kKinds[] = {"null", "int", "double", "bool", "text", "json"};
  auto text = ParamText(v);
  return std::string(kKinds[v.index()]) + (text ? ":" + *text : "");
}

// A value that fits the column's type is sent as that type; otherwise it goes as text for the
// database to cast or refuse. 9223372036854775808 is one above the largest bigint, so it stays
// text. For doubles, 1e400 overflows and stays text, while 1e-400 becomes 0. jsonb output sorts
// the keys and escapes the less-than sign but keeps 1.50 as spelt. Arrays and objects sent as text
// take a bracketed form that is not JSON. A JSON null becomes an SQL null even for jsonb.
TEST(UpsertStatementTest, EncodeValueForType) {
  struct Case {
    std::string json, type, want;
  } cases[] = {
      {"5", "bigint", "int:5"},
      {"-0", "bigint", "int:0"},
      {"5", "double precision", "double:5"},
      {"0.1", "double precision", "double:0.1"},
      {"1e300", "double precision", "double:1e+300"},
      {"1e-400", "double precision", "double:0"},
      {"1e400", "double precision", "text:1e400"},
      {"1.50", "bigint", "text:1.50"},
      {"9223372036854775808", "bigint", "text:9223372036854775808"},
      {"true", "boolean", "bool:true"},
      {"false", "boolean", "bool:false"},
      {"[1,\"a\"]", "jsonb", "json:[1,\"a\"]"},
      {"{\"b\":1.50,\"a\":\"<\"}", "jsonb", "json:{\"a\":\"\\u003c\",\"b\":1.50}"},
      {"\"s\"", "jsonb", "json:\"s\""},
      {"[1,\"a\"]", "text", "text:[1 a]"},
      {"true", "text", "text:true"},
      {"1.50", "text", "text:1.50"},
      {"\"x\"", "bigint", "text:x"},
      {"true", "bigint", "text:true"},
      {"1", "boolean", "text:1"},
      {"{\"k\":null}", "double precision", "text:map[k:<nil>]"},
      {"\"x\"", "", "text:x"},
      {"\"x\"", "int4", "text:x"},
      {"null", "bigint", "null"},
      {"null", "jsonb", "null"},
  };
  for (const auto& c : cases) {
    json::Value v = Parse(c.json);
    auto encoded = encodeValueForType(&v, c.type);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(Show(*encoded), c.want) << c.json << " as " << c.type;
  }
  // A null pointer stands for a property the row lacks, and gives the same null as an explicit
  // JSON null.
  EXPECT_EQ(Show(*encodeValueForType(nullptr, "bigint")), "null");
}

TEST(UpsertStatementTest, Arguments) {
  json::Map props{{"b", true}, {"n", json::Number{"5"}}, {"x", nullptr}};
  feature::ColTypes types{
      {"b", "boolean"}, {"missing", "text"}, {"n", "double precision"}, {"x", "text"}};
  // "missing" is absent from the properties and x is null there; both keep their place as null, so
  // later values stay aligned with their placeholders.
  auto args = buildUpsertArgs("row-1", R"({"type":"Point"})", 3857, {"b", "missing", "n", "x"},
                              props, types);
  ASSERT_TRUE(args.ok());
  std::vector<std::string> shown;
  for (const auto& a : *args) shown.push_back(Show(a));
  EXPECT_EQ(shown, (std::vector<std::string>{"text:row-1", "text:{\"type\":\"Point\"}", "int:3857",
                                             "bool:true", "null", "double:5", "null"}));
  // The SRID goes out as given; the database judges what its integer can hold.
  auto wide = buildUpsertArgs("r", "{}", int64_t{1} << 32, {}, {}, {});
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(Show((*wide)[2]), "int:4294967296");
}

}  // namespace
}  // namespace geodock::sql
