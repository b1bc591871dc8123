// Names, quoting and replies: how outside text becomes a layer or column name, how a name is
// tested and quoted before it reaches SQL, and the one way every handler writes its reply.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::lib {

// True when the whole text is one or more Unicode letters (L), numbers (N), spaces, "-" or "_".
bool ValidLayerName(std::string_view name);
// True when the whole text matches ^[A-Za-z_][A-Za-z0-9_]*$.
bool ValidColName(std::string_view name);

// A URL path segment as a layer name: percent-decoded (the raw text when decoding fails),
// trimmed, reduced to letters, numbers, spaces, "-" and "_", trimmed again. Empty means invalid.
std::string NormalizeLayerName(std::string_view segment);
// A property key as a column name: ASCII letters, digits and "_" kept, every other character
// one "_", outer "_" stripped, "p_" before a leading digit. Empty means no valid name.
std::string NormalizeColName(std::string_view key);
// True when NormalizeColName(key) is `key` itself, told without building it: ASCII letters,
// digits and "_", a letter first and no "_" last.
bool IsColNameAsIs(std::string_view key);

// The text as a quoted SQL identifier: wrapped in double quotes, inner double quotes doubled.
std::string QI(std::string_view name);

// Writes `value` as the JSON body (with a trailing line feed) under `status`,
// Content-Type "application/json".
void JSON(util::Reply& reply, int status, const json::Value& value);
// 400 with {"error": message}.
void Bad(util::Reply& reply, std::string_view message);
// 500 with {"error": the error's text}.
void Err(util::Reply& reply, const util::Error& error);

}  // namespace geodock::lib
