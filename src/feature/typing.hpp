// Property typing: property maps from raw JSON, column names for their keys, the column type
// word of each value and how words merge and widen. Pure; the upsert drivers and the schema
// operations call it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/result.hpp"

namespace geodock::feature {

// The five column type words; the empty word means no type.
inline constexpr std::string_view kTypeText = "text";
inline constexpr std::string_view kTypeBigint = "bigint";
inline constexpr std::string_view kTypeDouble = "double precision";
inline constexpr std::string_view kTypeBoolean = "boolean";
inline constexpr std::string_view kTypeJsonb = "jsonb";

// True for exactly the five words: the only texts that may be written unquoted into SQL.
bool IsTypeWord(std::string_view word);

// Column name -> type word, one per upload.
using ColTypes = std::map<std::string, std::string, std::less<>>;

// A feature's properties as a map, keys as received. Empty or "null" gives an empty map.
// Numbers stay decimal text at every depth; a later duplicate key wins. Fails with the reader's
// error for malformed JSON and with "properties must be an object, got <kind>" for another kind.
util::Result<json::Map> propsToMap(std::string_view raw);

// A new map keyed by PropertyColName of each key, leaving out keys that have none. Values
// (nulls included) are copied unchanged; of two keys with the same name, the one later in byte
// order wins.
json::Map normalizePropsMap(const json::Map& props);
// As above, moving the values out of `props` instead of copying them.
json::Map normalizePropsMap(json::Map&& props);

// The type word of one value: empty for null, "boolean", InferNumberType of a number's text,
// "text" for strings, "jsonb" for objects and arrays.
std::string_view inferPgType(const json::Value& v);
// The type word of a number given as its decimal text: "bigint" for a signed 64-bit integer,
// "double precision" for another number within the double range (underflow included), "text"
// for one that overflows it.
std::string_view InferNumberType(std::string_view text);

// The word a column must have to hold values of both words: either one when the other is empty
// or they are equal, "double precision" for bigint with double precision, else "text".
std::string mergeType(std::string_view existing, std::string_view incoming);

// Folds the type of every non-null value of `props` (normalised) into `col_types`. Returns
// true when any entry was added or changed.
bool MergePropTypes(ColTypes& col_types, const json::Map& props);
// True exactly when MergePropTypes(col_types, props) would return true; changes nothing.
bool PropTypesWouldChange(const ColTypes& col_types, const json::Map& props);

// True when a column of type `existing` must change to `desired`: to text from anything else,
// and from bigint to double precision. Never narrows.
bool shouldWiden(std::string_view existing, std::string_view desired);

// The type word for a server type name (bool, int8, text, jsonb, float8); any other name is
// returned unchanged.
std::string normalizeUdtToPgType(std::string_view udt_name);

}  // namespace geodock::feature
