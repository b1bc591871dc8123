/*
 * Splits a header value into its lower-cased type and its parameters, working left to right on a
 * shrinking view of the text. ParseHeaderValue is strict and gives up on the first malformed
 * parameter, while MediaType, which it also uses for the type, ignores everything from the first
 * semicolon on.
 */
#include "http/header_value.hpp"

#include <algorithm>
#include <cctype>

namespace geodock::http {
namespace {

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string MediaType(std::string_view text) {
  return AsciiLower(TrimBlanks(text.substr(0, text.find(';'))));
}

std::optional<HeaderValue> ParseHeaderValue(std::string_view text) {
  size_t semi = text.find(';');
  HeaderValue parsed{MediaType(text), {}};
  if (parsed.type.empty()) return std::nullopt;
  std::string_view rest = semi == std::string_view::npos ? "" : text.substr(semi + 1);
  while (true) {
    rest = TrimBlanks(rest);
    if (rest.empty()) break;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = AsciiLower(TrimBlanks(rest.substr(0, eq)));
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsTokenChar)) return std::nullopt;
    rest = TrimBlanks(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash takes the next character literally, so a quoted a\"b yields a"b and its
        // inner quote does not end the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value.push_back(rest[i]);
      }
      // The loop ran off the end without finding a closing quote.
      if (i >= rest.size()) return std::nullopt;
      rest.remove_prefix(i + 1);
    } else {
      size_t i = 0;
      while (i < rest.size() && IsTokenChar(rest[i])) ++i;
      if (i == 0) return std::nullopt;
      value = std::string(rest.substr(0, i));
      rest.remove_prefix(i);
    }
    rest = TrimBlanks(rest);
    // One trailing semicolon is accepted, as in "form-data; name=x;", but in "a/b;;c=d" the second
    // one lands in the key and fails the token check.
    if (!rest.empty()) {
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
    // Keys are already lower-cased, so "Name=a; name=b" is a repeat.
    if (parsed.params.count(key)) return std::nullopt;
    parsed.params[key] = std::move(value);
  }
  return parsed;
}

}  // namespace geodock::http
