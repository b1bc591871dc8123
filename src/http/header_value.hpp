// MIME header values with parameters ("type/subtype; key=value; key=\"quoted\""), as
// Content-Type and Content-Disposition carry them. Used by the multipart parser and the form
// value lookups.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace geodock::http {

struct HeaderValue {
  std::string type;                           // lower-cased
  std::map<std::string, std::string> params;  // keys lower-cased, values unquoted
};

// `text` without leading and trailing blanks (spaces and tabs).
std::string_view TrimBlanks(std::string_view text);

// `text` with ASCII letters lower-cased, as header names and parameter keys compare.
std::string AsciiLower(std::string_view text);

// The part of `text` before its first ";", without surrounding blanks, lower-cased; "" when there
// is none. Parameters are not looked at, so it reads even a value whose parameters are malformed.
std::string MediaType(std::string_view text);

// The type and parameters of `text`; nullopt when the type is empty or a parameter is malformed
// or repeated.
std::optional<HeaderValue> ParseHeaderValue(std::string_view text);

}  // namespace geodock::http
