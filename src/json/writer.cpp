/*
 * Serialises a value by walking it recursively and appending to one caller-owned string, which
 * keeps what it already held. String values and object keys go through the same escaping routine,
 * so both follow the same rules. Object order comes from the map itself, which makes equal values
 * give equal bytes.
 */
#include "json/writer.hpp"

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace geodock::json {
namespace {

// Every byte from 0x80 up stops the plain run too, because it has to be decoded before it can be
// copied.
bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no attention in one go.
    size_t run = i;
    while (run < s.size() && !NeedsEscape(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;

    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      util::Rune r = util::DecodeRune(s, i);
      // The length separates a malformed byte from a well-formed character that decodes to the
      // same code point, which is longer and is copied as it stands.
      if (r.cp == util::kInvalidRune && r.len == 1) {
        out += "\\ufffd";
      } else if (r.cp == 0x2028 || r.cp == 0x2029) {
        out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + i, static_cast<size_t>(r.len));
      }
      i += static_cast<size_t>(r.len);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        util::AppendHex(out, c, 2);
    }
    ++i;
  }
  out.push_back('"');
}

void AppendJSON(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return;
    case Value::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::kNumber:
      // The text is written without a check, so code that builds a Number itself must supply valid
      // JSON number text.
      out += v.as_number().text;
      return;
    case Value::Kind::kString:
      AppendString(out, v.as_string());
      return;
    case Value::Kind::kList: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSON(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::kMap: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, k);
        out.push_back(':');
        AppendJSON(out, e);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string ToJSON(const Value& v) {
  std::string out;
  AppendJSON(out, v);
  return out;
}

}  // namespace geodock::json
