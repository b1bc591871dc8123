// The statements of single-feature edits under /ogc and of the validator they are checked
// against: a feature read with the tag of its stored row, the row locked and read back for an
// edit, and the lock on a row id. Pure text and parameters; store/edits runs them. Layer and
// column names must have passed their patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql/read_queries.hpp"

namespace geodock::sql {

// One row (id, feature text, tag) for the row whose id is `id`, or none: OneFeatureSQL's id and
// text, and the tag of the row they were read from in the same snapshot. The tag is the hex
// SHA-256 of the stored row's text form (every column by its output function, the geometry as
// hex EWKB), so it is the same on every replica and changes with any stored byte.
ReadStatement TaggedFeatureSQL(std::string_view layer, const std::vector<std::string>& properties,
                               std::string_view id, const Crs& crs = {});

// Locks the row whose id is $1 until the transaction ends; no row when there is none.
std::string LockRowSQL(std::string_view layer);

// One row (tag, geometry GeoJSON at full precision, SRID, properties as a JSON object of the
// given columns) for the row whose id is $1, or none. The tag is TaggedFeatureSQL's.
std::string StoredRowSQL(std::string_view layer, const std::vector<std::string>& properties);

// Holds the transaction's lock on row id $2 of layer $1, whether the row exists or not: two
// edits that would create the same row take turns.
inline constexpr const char* kLockRowIDSQL =
    "SELECT pg_advisory_xact_lock(hashtextextended($1 || '/' || $2, 0))";

}  // namespace geodock::sql
