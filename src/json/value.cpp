/*
 * Renders a decoded value as plain text in one recursive walk that appends to a single string.
 * Strings are neither quoted nor escaped, so different values can give the same text: the string
 * "1" and the number 1 both yield 1.
 */
#include "json/value.hpp"

namespace geodock::json {
namespace {

void AppendDefaultText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "<nil>";
      return;
    case Value::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::kNumber:
      out += v.as_number().text;
      return;
    case Value::Kind::kString:
      out += v.as_string();
      return;
    case Value::Kind::kList: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out += ' ';
        first = false;
        AppendDefaultText(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::kMap: {
      out += "map[";
      bool first = true;
      // The object {"b":[1,null],"a":"x y"} becomes map[a:x y b:[1 <nil>]], and an empty one
      // becomes map[].
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        AppendDefaultText(out, e);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string DefaultText(const Value& v) {
  std::string out;
  AppendDefaultText(out, v);
  return out;
}

}  // namespace geodock::json
