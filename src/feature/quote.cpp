/*
 * Builds a quoted copy of a text one decoded character at a time, choosing for each between its
 * bytes as they came and an escape. Undecodable bytes are handled first, then the characters with
 * short escapes, then the rest by printability and size.
 */
#include "feature/quote.hpp"

#include <utf8proc.h>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace geodock::feature {
namespace {

// Letters, marks, numbers, punctuation and symbols, plus the ASCII space.
bool IsPrintable(char32_t cp) {
  if (cp == ' ') return true;
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // A range test that leans on the order of utf8proc's category enum, where LU to SO are
  // contiguous and separators, controls and unassigned code points lie outside.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void AppendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  util::AppendHex(out, value, digits);
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    util::Rune r = util::DecodeRune(text, i);
    std::string_view bytes = text.substr(i, static_cast<size_t>(r.len));
    i += static_cast<size_t>(r.len);
    if (r.cp == util::kInvalidRune && r.len == 1) {
      AppendEscape(out, "\\x", static_cast<unsigned char>(bytes[0]), 2);
      continue;
    }
    switch (r.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrintable(r.cp)) {
      out += bytes;
    } else if (r.cp < 0x20 || r.cp == 0x7F) {
      AppendEscape(out, "\\x", r.cp, 2);
    } else if (r.cp < 0x10000) {
      AppendEscape(out, "\\u", r.cp, 4);
    } else {
      AppendEscape(out, "\\U", r.cp, 8);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace geodock::feature
