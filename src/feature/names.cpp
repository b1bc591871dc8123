/*
 * Turns URL segments and property keys into layer and column names, and tests finished names
 * against the same character rules. Layer names are read one decoded code point at a time, so
 * letters of other scripts survive, while column names keep only ASCII. The normalizers hand back
 * an empty string for input they cannot use, so callers must check for that before using the
 * result. The as-is tests are shortcuts that must agree with the normalizers, so a change on one
 * side needs the same change on the other.
 */
#include "feature/names.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <boost/url/pct_string_view.hpp>

#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace geodock::feature {
namespace {

bool IsLetterOrNumber(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The one character class behind both the layer-name test and the layer-name filter.
// An invalid byte arrives as kInvalidRune, which is neither a letter nor a number.
bool IsLayerNameChar(char32_t cp) {
  return cp == ' ' || cp == '-' || cp == '_' || IsLetterOrNumber(cp);
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || util::IsAsciiDigit(c);
}

// The fixed columns of every layer table: no property may take them.
bool IsReservedColName(std::string_view name) { return name == "id" || name == "geom"; }

// A stray percent sign, as in "50%", makes the whole segment undecodable, and it is then kept as
// written.
std::string PercentDecodeOrKeep(std::string_view segment) {
  auto pct = boost::urls::make_pct_string_view(segment);
  if (!pct) return std::string(segment);
  return pct->decode();
}

}  // namespace

bool ValidLayerName(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierBytes) return false;
  for (size_t i = 0; i < name.size();) {
    util::Rune r = util::DecodeRune(name, i);
    bool invalid_byte = r.cp == util::kInvalidRune && r.len == 1;
    if (invalid_byte || !IsLayerNameChar(r.cp)) return false;
    i += static_cast<size_t>(r.len);
  }
  return true;
}

bool ValidColName(std::string_view name) {
  if (name.empty()) return false;
  auto first = static_cast<unsigned char>(name[0]);
  if (!(first == '_' || (IsAsciiAlnum(first) && !util::IsAsciiDigit(first)))) return false;
  for (char c : name) {
    if (!(c == '_' || IsAsciiAlnum(static_cast<unsigned char>(c)))) return false;
  }
  return true;
}

std::string NormalizeLayerName(std::string_view segment) {
  std::string decoded = PercentDecodeOrKeep(segment);
  std::string_view text = util::TrimSpace(decoded);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    util::Rune r = util::DecodeRune(text, i);
    bool invalid_byte = r.cp == util::kInvalidRune && r.len == 1;
    if (!invalid_byte && IsLayerNameChar(r.cp))
      out.append(text.substr(i, static_cast<size_t>(r.len)));
    i += static_cast<size_t>(r.len);
  }
  // Dropping characters can bare a space at either end: "! roads" has become " roads" by now and
  // ends as "roads". The length limit counts what is left, so dropped characters do not use it up.
  std::string_view trimmed = util::TrimSpace(out);
  if (trimmed.size() > kMaxIdentifierBytes) return {};
  return std::string(trimmed);
}

// Stricter than ValidColName about underscores: "_a" is a valid column name, yet normalizing
// strips it to "a", so it does not count as unchanged.
bool IsColNameAsIs(std::string_view key) {
  if (key.empty() || key.back() == '_') return false;
  auto first = static_cast<unsigned char>(key.front());
  if (!IsAsciiAlnum(first) || util::IsAsciiDigit(first)) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return c == '_' || IsAsciiAlnum(static_cast<unsigned char>(c));
  });
}

std::string NormalizeColName(std::string_view key) {
  if (IsColNameAsIs(key)) return std::string(key);  // most keys are column names already
  std::string_view text = util::TrimSpace(key);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (IsAsciiAlnum(c) || c == '_') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One underscore per decoded character, not per byte, and runs are not merged: "2nd-Größe"
    // becomes "2nd_Gr__e" in this loop and "p_2nd_Gr__e" at the end.
    out.push_back('_');
    i += static_cast<size_t>(util::DecodeRune(text, i).len);
  }
  size_t begin = out.find_first_not_of('_');
  if (begin == std::string::npos) return {};
  size_t end = out.find_last_not_of('_');
  out = out.substr(begin, end - begin + 1);
  if (util::IsAsciiDigit(out[0])) out.insert(0, "p_");
  return out;
}

std::string PropertyColName(std::string_view key) {
  std::string name = NormalizeColName(key);
  // The reserved test runs on the normalized name, so "_id_" is refused too, because it comes out
  // as "id".
  if (!ValidColName(name) || IsReservedColName(name)) return {};
  return name;
}

bool IsPropertyColNameAsIs(std::string_view key) {
  return IsColNameAsIs(key) && !IsReservedColName(key);
}

}  // namespace geodock::feature
