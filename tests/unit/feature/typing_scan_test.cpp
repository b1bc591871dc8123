#include "feature/typing_scan.hpp"

#include <gtest/gtest.h>

namespace geodock::feature {
namespace {

// The column types by way of the parsed maps, the way the typer must match.
util::Result<ColTypes> ByMaps(const std::vector<std::string>& features) {
  ColTypes types;
  for (const std::string& raw : features) {
    auto map = propsToMap(raw);
    if (!map) return std::move(map).error();
    MergePropTypes(types, normalizePropsMap(*map));
  }
  return types;
}

// Many plain keys, the fifth one again at the end with another kind of value.
std::string ManyKeys() {
  std::string out = "{";
  for (int i = 0; i < 40; ++i) out += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return out + "\"k5\":true}";
}

TEST(PropertyTyperTest, SameTypesAndErrorsAsTheMaps) {
  const std::vector<std::vector<std::string>> uploads = {
      {ManyKeys(), R"({"k5":1})"},
      {R"({"a":true,"b":1,"a":1})", R"({"a":2})"},
      {"", "null", "{}"},
      {R"({"a":1,"b":2.5,"c":"x","d":true,"e":null,"f":{"k":[1]},"g":[],"h":1e400})"},
      {R"({"n":1})", R"({"n":2.5})", R"({"n":"s"})"},
      {R"({"n":true})", R"({"n":1})"},
      {R"({"a":1,"a":"x"})", R"({"b":"x","b":1})", R"({"c":1,"c":null})"},
      // Keys with one column name: the later in byte order wins, a null winner adds nothing.
      {R"({"a b":true,"a_b":1})", R"({"x_y":true," x y ":null})", R"({"Name":1,"name":"s"})"},
      {R"({"id":1,"geom":"x","_id":true,"***":1,"ID":2,"9lives":1.5,"é":1})"},
      {R"({"s":"\u00e9\"","k\u00e9y":[1,{"a":null}],"-0":-0,"big":9223372036854775808})"},
      // Errors: the reader's, or properties that are no object.
      {R"({"a":1})", "[1]"},
      {R"({"a":tru})"},
      {R"({"a":1,})"},
      {R"({"a":1)"},
      {R"("text")"},
      {R"({"a":{"b":[1,2}})"},
  };
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.back());
    auto want = ByMaps(upload);
    ColTypes got;
    PropertyTyper typer;
    util::Status status = util::Ok();
    for (const std::string& raw : upload) {
      status = typer.Merge(raw, got);
      if (!status) break;
    }
    ASSERT_EQ(status.ok(), want.ok());
    if (want.ok()) {
      EXPECT_EQ(got, *want);
    } else {
      EXPECT_EQ(status.error().message(), want.error().message());
    }
  }
}

}  // namespace
}  // namespace geodock::feature
