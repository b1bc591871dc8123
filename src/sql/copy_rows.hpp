// Rows in the text form of COPY ... FROM STDIN: the statement, the escaping of a field, the
// geometry as hex EWKB carrying its SRID, and the catalogue query that tells whether a table takes
// the values as the upsert statement would. Pure; the upload writer's bulk path
// (store/bulk_copy) builds its data with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geodock::sql {

// COPY <layer> (id, geom, <cols>) FROM STDIN, every identifier quoted by QI.
std::string buildCopySQL(std::string_view layer, const std::vector<std::string>& cols);

// Appends `value` as one field of COPY's text format: backslash, newline, carriage return and tab
// escaped, so that no value can end a field or a row, or read as NULL.
void AppendCopyField(std::string& out, std::string_view value);
// A NULL field.
inline constexpr std::string_view kCopyNull = "\\N";

// SRIDs that both ST_SetSRID and the geometry input keep as they are.
inline constexpr int64_t kMinCopySRID = 1;
inline constexpr int64_t kMaxCopySRID = 998999;

// `hex_wkb` (PlainGeometryHexWKB: little-endian, no SRID) with `srid` in its header, as the
// geometry input reads it: what ST_SetSRID(hex_wkb::geometry, srid) makes. nullopt when the
// header is not that of PlainGeometryHexWKB or `srid` is outside [kMinCopySRID, kMaxCopySRID].
std::optional<std::string> HexEWKBWithSRID(std::string_view hex_wkb, int64_t srid);

// Per column of the table $1 (LayerRegclass): its name, its type as format_type writes it (with
// its modifier), whether it has a default or is generated, and whether the table is an ordinary
// table without rules or triggers (the same on every row).
inline constexpr const char* kCopyColumnsSQL =
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.atthasdef, "
    "c.relkind = 'r' AND NOT c.relhasrules AND NOT c.relhastriggers "
    "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
    "WHERE c.oid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped";

}  // namespace geodock::sql
