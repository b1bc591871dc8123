/*
 * Checks how a feature gets its row id: from the requested property, else from the feature's own
 * id, else from a SHA-1 over its content. RowID runs that chain for the cases: property text
 * becomes a raw map, the raw map a normalised one, and both go to resolveRowID with the parsed id
 * and the geometry text. The expected ids fix the order of the sources and the exact bytes hashed,
 * so a change in either would give stored features other ids.
 */
#include "feature/row_identity.hpp"

#include <gtest/gtest.h>

#include "feature/sha1.hpp"
#include "feature/typing.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace geodock::feature {
namespace {

std::optional<json::Value> Id(std::string_view text) {
  // Empty text stands for a feature without an id, while "null" is an id that is present and holds
  // JSON null. Sources expects both to fall through to the content hash.
  if (text.empty()) return std::nullopt;
  json::Reader r(text);
  return *r.Decode();
}

// The row id as a collection driver computes it from the feature's raw members.
std::string RowID(std::string_view id_field, std::string_view feature_id, std::string_view geom,
                  std::string_view props) {
  json::Map raw = *propsToMap(props);
  json::Map norm = normalizePropsMap(raw);
  // The field goes in twice, as requested and as a column name, because the raw key is tried
  // first: " code " with both keys present gives "raw", and "c" when there is just the column.
  return resolveRowID(id_field, normalizeRequestedIDCol(id_field), Id(feature_id), geom, raw, norm);
}

TEST(RowIdentityTest, NormalizeRequestedIDCol) {
  std::pair<std::string, std::string> cases[] = {
      {"code", "code"}, {" code ", "code"}, {"Road No", "Road_No"}, {"id", ""},
      {"geom", ""},     {"_id", ""},        {"ID", "ID"},           {"***", ""},
      {"", ""},         {" \t", ""},        {"1st", "p_1st"},       {"\xc2\xa0", ""},
  };
  for (const auto& [field, want] : cases) EXPECT_EQ(normalizeRequestedIDCol(field), want) << field;
}

TEST(RowIdentityTest, Sources) {
  const std::string geom = R"({"type":"Point","coordinates":[1,2]})";
  struct Case {
    std::string id_field, feature_id, props, want;
  } cases[] = {
      {"code", "9", R"({"code":"A-1"})", "A-1"},
      {"code", "9", R"({"code":null})", "9"},
      {"code", "9", R"({"code":""})", ""},      // an empty value ends the search
      {" code ", "9", R"({"code":"c"})", "c"},  // found through the column
      {" code ", "9", R"({" code ":"raw","code":"c"})", "raw"},
      {"Road No", "", R"({"Road No":12})", "12"},
      {"Road_No", "", R"({"Road No":12})", "12"},  // through the normalised key
      {"id", "", R"({"id":17})", "17"},
      {"geom", "", R"({"geom":[1,"a"]})", "[1 a]"},
      {"***", "", R"({"***":true})", "true"},
      {"code", "1.50", "{}", "1.50"},
      {"", "1.5", "{}", "1.5"},
      {"", "12345678901234567890", "{}", "12345678901234567890"},
      {"", "\"42\"", "{}", "42"},
      {"", "42", "{}", "42"},
      {"", "true", "{}", "true"},
      {"", "[1,\"a\"]", "{}", "[1 a]"},
      {"", R"({"k":{"j":null}})", "{}", "map[k:map[j:<nil>]]"},
      {"", "null", R"({"a":1,"b":"x"})", "7396dd71c52058172ac4a332b19fb3ebc278fded"},
      {"", "", R"({"b":"x","a":1})", "7396dd71c52058172ac4a332b19fb3ebc278fded"},
      {"", "", R"({"b":"x","a":1,"***":5,"id":3})", "7396dd71c52058172ac4a332b19fb3ebc278fded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RowID(c.id_field, c.feature_id, geom, c.props), c.want)
        << c.id_field << " / " << c.feature_id << " / " << c.props;
  }
}

TEST(RowIdentityTest, ContentHashInputs) {
  const std::string geom = R"({"type":"Point","coordinates":[1,2]})";
  std::string base = RowID("", "", geom, R"({"a":1})");
  // A SHA-1 digest is 20 bytes, written as 40 hex digits.
  EXPECT_EQ(base.size(), 40u);
  EXPECT_EQ(base, RowID("", "", geom, R"({ "a" : 1 })"));  // only the normalised map counts
  // One more space in the geometry gives another id, since its text is hashed as received.
  EXPECT_NE(base, RowID("", "", R"({"type":"Point", "coordinates":[1,2]})", R"({"a":1})"));
  EXPECT_NE(base, RowID("", "", geom, R"({"a":1,"b":null})"));  // null differs from absent
  EXPECT_NE(base, RowID("", "", geom, R"({"a":1.0})"));         // numbers as written
  // {} and null and no properties at all are the same; the text hashed is geometry then "{}".
  EXPECT_EQ(RowID("", "", "null", "{}"), "43c92e2c717da3a6067619fd9ec89b5f91cde0e8");
  EXPECT_EQ(RowID("", "", "null", "null"), "43c92e2c717da3a6067619fd9ec89b5f91cde0e8");
  EXPECT_EQ(RowID("", "", "null", ""), "43c92e2c717da3a6067619fd9ec89b5f91cde0e8");
  // Nested values are hashed in the reply writer's form.
  std::string props = R"({"z":{"y":[1,"<&>"],"x":"\u00e9"},"a":null})";
  // Rebuilds the hashed text by hand, geometry first and then the normalised map, so a change to
  // ToJSON's output changes ids too.
  json::Map norm = normalizePropsMap(*propsToMap(props));
  EXPECT_EQ(RowID("", "", geom, props), Sha1Hex(geom + json::ToJSON(norm)));
}

}  // namespace
}  // namespace geodock::feature
