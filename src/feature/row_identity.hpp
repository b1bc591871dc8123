// Row identity: which property column an upload's idField names, and the row id of each
// feature of a collection upload. Pure; called by the upload session the drivers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace geodock::feature {

// The requested id column for `id_field`: NormalizeColName of it, or empty (none) when the
// field is blank, the name is not a valid column name, or it is "id" or "geom".
std::string normalizeRequestedIDCol(std::string_view id_field);

// The row id of one feature, from the first source that yields a value:
//  1. when `id_field` is not blank: props_raw[id_field], the key exactly as sent;
//  2. when `id_col` is not empty: props_norm[id_col];
//  3. the feature's own id;
//  4. the SHA-1 hex digest of the raw geometry bytes followed by the JSON text of props_norm
//     (the reply writer's form: compact, keys sorted; "{}" when empty).
// A present non-null value yields its default text form, even an empty one; a missing key or a
// null passes on. Empty only when the chosen value is the empty string.
std::string resolveRowID(std::string_view id_field, std::string_view id_col,
                         const std::optional<json::Value>& feature_id, std::string_view geom,
                         const json::Map& props_raw, const json::Map& props_norm);

// resolveRowID in two steps, so that a driver can give up the raw map before normalising:
// the first source alone (nullopt when it yields no value)...
std::optional<std::string> NamedPropertyRowID(std::string_view id_field,
                                              const json::Map& props_raw);
// ...and the row id given its outcome, from the other three sources when it is nullopt.
std::string resolveRowID(std::optional<std::string> named, std::string_view id_col,
                         const std::optional<json::Value>& feature_id, std::string_view geom,
                         const json::Map& props_norm);

}  // namespace geodock::feature
