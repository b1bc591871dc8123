/*
 * Checks merging as text from end to end: the target and patch of each row are decoded, merged,
 * written back with ToJSON and compared with the wanted string. The writer sorts keys and adds no
 * spaces, so wanted strings must be compact with sorted members. Numbers are compared by spelling,
 * so 2.0 and 2 would differ.
 */
#include "json/merge_patch.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace geodock::json {
namespace {

// A text that does not parse fails the test without stopping it, and a default Value stands in so
// that the remaining rows still run.
Value Decode(const std::string& text) {
  Reader reader(text);
  auto v = reader.Decode();
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : Value();
}

// The examples of RFC 7396, appendix A, and the cases a feature's properties meet.
TEST(MergePatchTest, Examples) {
  struct Case {
    std::string target, patch, want;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      // Numbers keep their text; a missing member removed with null stays missing.
      {R"({"n":1.50,"m":2})", R"({"m":2.0,"x":null})", R"({"m":2.0,"n":1.50})"},
      {"null", R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    // Null removes only when it comes from the patch: {"e":null} patched with {"a":1} keeps its e.
    // A target that is not an object counts as empty under an object patch, so [1,2] with
    // {"a":"b","c":null} gives {"a":"b"}.
    EXPECT_EQ(ToJSON(MergePatch(Decode(c.target), Decode(c.patch))), c.want)
        << c.target << " + " << c.patch;
  }
}

}  // namespace
}  // namespace geodock::json
