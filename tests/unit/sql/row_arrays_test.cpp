// The array parameters of a multi-row upsert: one element per row in row order, NULL where a
// row lacks a value, quotes and backslashes escaped, geometries split between EWKB and text.
#include "sql/row_arrays.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geodock::sql {
namespace {

std::vector<std::string> Texts(const std::vector<const char*>& values) {
  std::vector<std::string> out;
  for (const char* v : values) out.push_back(v ? v : "(null)");
  return out;
}

struct Row {
  std::string id, geom;
  json::Map props;
};

std::vector<std::string> Build(RowArrays& arrays, const std::vector<std::string>& cols,
                               const std::vector<Row>& rows) {
  const std::vector<std::string> types(cols.size(), "text");
  arrays.Clear(cols.size());
  std::vector<RowParams> params;
  for (const Row& r : rows) {
    auto encoded = RowParams::Encode(r.id, r.geom, r.props, cols, types);
    EXPECT_TRUE(encoded.ok());
    params.push_back(std::move(*encoded));
    arrays.Add(r.id, r.geom, params.back());
  }
  static const std::string srid = "4326";
  std::vector<const char*> out;
  arrays.AppendValues(srid, out);
  return Texts(out);
}

TEST(RowArraysTest, OneElementPerRowInEachColumn) {
  const std::string point = R"({"type":"Point","coordinates":[1,2]})";
  const std::string hex = "0101000000000000000000f03f0000000000000040";
  const std::string other = R"({"type":"GeometryCollection","geometries":[]})";
  const std::vector<std::string> cols = {"a", "b", "c", "never"};
  RowArrays arrays;
  // Twice: a second statement starts afresh.
  for (int round = 0; round < 2; ++round) {
    auto got = Build(arrays, cols,
                     {{"r1", point, {{"a", "x"}}},
                      {"r\"2\\", other, {{"b", "say \"hi\"\\"}, {"c", nullptr}}},
                      {"r3", point, {{"c", "z"}, {"a", ""}}}});
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"r1","r\"2\\","r3"})",
                       "{\"" + hex + "\":NULL:\"" + hex + "\"}",
                       R"({NULL,"{\"type\":\"GeometryCollection\",\"geometries\":[]}",NULL})",
                       "4326",
                       R"({"x",NULL,""})",
                       R"({NULL,"say \"hi\"\\",NULL})",
                       R"({NULL,NULL,"z"})",
                       "(null)",
                   }));
  }
  // Fewer columns after more: only the statement's own are sent.
  EXPECT_EQ(Build(arrays, {}, {{"r", point, {{"a", "x"}}}}),
            (std::vector<std::string>{R"({"r"})", "{\"" + hex + "\"}", "(null)", "4326"}));
}

}  // namespace
}  // namespace geodock::sql
