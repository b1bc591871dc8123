// Layer and column names: how outside text becomes a layer or column name, and the patterns a
// name must pass before it may reach SQL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace geodock::feature {

// PostgreSQL keeps this many bytes of a name and silently cuts the rest, so two longer names
// that start alike would name the same table.
inline constexpr size_t kMaxIdentifierBytes = 63;

// True when the whole text is one or more Unicode letters (L), numbers (N), spaces, "-" or "_",
// at most kMaxIdentifierBytes bytes long.
bool ValidLayerName(std::string_view name);
// True when the whole text matches ^[A-Za-z_][A-Za-z0-9_]*$.
bool ValidColName(std::string_view name);

// A URL path segment as a layer name: percent-decoded (the raw text when decoding fails),
// trimmed, reduced to letters, numbers, spaces, "-" and "_", trimmed again. Empty means invalid,
// and so does a name too long to name its table whole (over kMaxIdentifierBytes).
std::string NormalizeLayerName(std::string_view segment);
// A property key as a column name: ASCII letters, digits and "_" kept, every other character
// one "_", outer "_" stripped, "p_" before a leading digit. Empty means no valid name.
std::string NormalizeColName(std::string_view key);
// True when NormalizeColName(key) is `key` itself, told without building it: ASCII letters,
// digits and "_", a letter first and no "_" last.
bool IsColNameAsIs(std::string_view key);

// The column of a property key: NormalizeColName of it, or empty (none) when that is not a valid
// column name or is "id" or "geom" (case-sensitive), the columns every layer table has of its own.
std::string PropertyColName(std::string_view key);
// True when PropertyColName(key) is `key` itself, told without building it.
bool IsPropertyColNameAsIs(std::string_view key);

}  // namespace geodock::feature
