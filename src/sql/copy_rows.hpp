// Rows in the binary form of COPY ... FROM STDIN: the statement, the header and trailer of the
// data, each row's field count, and each field in the binary form of its column's type, the
// geometry as EWKB carrying its SRID; and the catalogue query that tells whether a table takes
// the values as the upsert statement would. Pure; the upload writer's bulk path
// (store/bulk_copy) builds its data with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace geodock::sql {

// COPY <layer> (id, geom, <cols>) FROM STDIN (FORMAT binary), every identifier quoted by QI.
std::string buildCopySQL(std::string_view layer, const std::vector<std::string>& cols);

// The signature, flags and header extension that open the data, and the mark that ends it.
void AppendCopyHeader(std::string& out);
void AppendCopyTrailer(std::string& out);
// Opens a row of `fields` fields.
void AppendCopyRow(std::string& out, uint16_t fields);
// `count` NULL fields.
void AppendCopyNulls(std::string& out, size_t count = 1);
// A field of `bytes` as they are: the binary form of a text value.
void AppendCopyBytes(std::string& out, std::string_view bytes);

// A field of the column type `type` (one of the five type words, any other word meaning text)
// from `text`, the statement's parameter text for it (RowParams). Appends nothing and returns
// false unless the binary form is exactly the value the type's text input makes of `text`:
// integers and doubles as their shortest decimal texts read back, "true" and "false" only, for
// the caller to leave the row to the statements.
bool AppendCopyValue(std::string& out, std::string_view type, std::string_view text);

// SRIDs that both ST_SetSRID and the geometry input keep as they are.
inline constexpr int64_t kMinCopySRID = 1;
inline constexpr int64_t kMaxCopySRID = 998999;

// A field of `wkb` (PlainGeometryWKB: little-endian, no SRID) with `srid` in its header: the
// EWKB the geometry's binary input reads as ST_SetSRID(wkb::geometry, srid). Appends nothing and
// returns false when the header is not that of PlainGeometryWKB or `srid` is outside
// [kMinCopySRID, kMaxCopySRID].
bool AppendCopyEWKB(std::string& out, std::string_view wkb, int64_t srid);

// Per column of the table $1 (LayerRegclass): its name, its type as format_type writes it (with
// its modifier), whether it has a default or is generated, and whether the table is an ordinary
// table without rules or triggers (the same on every row).
inline constexpr const char* kCopyColumnsSQL =
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.atthasdef, "
    "c.relkind = 'r' AND NOT c.relhasrules AND NOT c.relhastriggers "
    "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
    "WHERE c.oid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped";

}  // namespace geodock::sql
