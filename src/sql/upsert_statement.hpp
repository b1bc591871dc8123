// The upsert statement: its text for a column set (INSERT ... ON CONFLICT (id) DO UPDATE) and
// the typed values bound to its placeholders. Pure; an upload's statement (store/upload_statement)
// builds its texts and values with it, for the writer and the type fallback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feature/typing.hpp"
#include "json/value.hpp"
#include "sql/statement_value.hpp"
#include "util/result.hpp"

namespace geodock::sql {

// INSERT INTO <layer> (id, geom, <cols>) VALUES ($1, ST_SetSRID(ST_GeomFromGeoJSON($2), $3),
// $4::<type>, ...)\nON CONFLICT (id) DO UPDATE SET geom = EXCLUDED.geom, <col> = EXCLUDED.<col>,
// ...; with every identifier quoted by QI. Each property placeholder is cast to the column's
// word in `col_types`, or to text when the column is missing there, maps to the empty word or
// to anything but one of the five type words.
std::string buildUpsertSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                           const feature::ColTypes& col_types);

// The same statement for `rows` rows in one VALUES list, for a statement of few columns. For one
// row it is buildUpsertSQL's text. For more, each row's geometry comes as hex EWKB or else as
// GeoJSON text, the other one null: row r takes the placeholders $1 (id), $2 (EWKB), $3 (text),
// $4 (SRID) and $5... (properties, cast as above), shifted by r * (4 + prop_cols.size()), and a
// stored row that the update would leave byte for byte the same is not written again. The rows
// must have distinct ids: one statement cannot update a row twice (SQLSTATE 21000).
std::string buildUpsertRowsSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                               const feature::ColTypes& col_types, size_t rows);

// The same upsert for any number of rows, each column's values in one array, for a statement of
// many columns: $1 the row ids
// (text[]), $2 each row's geometry as hex EWKB or NULL (geometry[], elements split by ':'), $3
// its GeoJSON text where $2 holds NULL (text[]), $4 the SRID, then $5... one array per column of
// `prop_cols`, of the column's cast word (or NULL: the column is NULL in every row). The arrays
// of a statement have one element per row, in row order. A stored row that the update would
// leave byte for byte the same is not written again. The rows must have distinct ids: one
// statement cannot update a row twice (SQLSTATE 21000).
std::string buildUpsertArraysSQL(std::string_view layer, const std::vector<std::string>& prop_cols,
                                 const feature::ColTypes& col_types);

// The values for buildUpsertSQL's placeholders: the row id, the geometry text, the SRID, then
// encodeValueForType of each column's value in `props` (normalised) in `prop_cols` order. Fails
// only with encodeValueForType's error.
util::Result<std::vector<StatementValue>> buildUpsertArgs(std::string_view id,
                                                          std::string_view geom, int64_t srid,
                                                          const std::vector<std::string>& prop_cols,
                                                          const json::Map& props,
                                                          const feature::ColTypes& col_types);

// One property value (nullptr when absent) for a column of type word `type`: null for none or
// null; for jsonb the value as JSON text; for bigint an integer, for double precision a double
// and for boolean a boolean when the value fits, another number as its decimal text; everything
// else as its default text form. Cannot fail for values decoded from JSON.
util::Result<StatementValue> encodeValueForType(const json::Value* v, std::string_view type);

}  // namespace geodock::sql
