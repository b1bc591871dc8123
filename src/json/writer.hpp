// The one JSON writer: compact, object keys in ascending byte order, "<", ">", "&", U+2028 and
// U+2029 escaped, and every byte of invalid UTF-8 written as \ufffd. Used for replies, for the
// text that feeds content hashes and for jsonb values.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace geodock::json {

// Appends `v` as JSON text. Numbers are written as their stored decimal text.
void AppendJSON(std::string& out, const Value& v);
// Appends `s` as a JSON string literal, quotes included.
void AppendString(std::string& out, std::string_view s);

std::string ToJSON(const Value& v);

}  // namespace geodock::json
