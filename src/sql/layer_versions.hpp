// The statements of layer versions: a number per layer, taken from one sequence and written in
// the transaction of every committed write to the layer, so that tiles and their ETags can tell
// when a layer changed. The table lives in schema "geodock", apart from the layer tables in
// "public". Pure text; the store runs them.
#pragma once

#include <string>
#include <string_view>

namespace geodock::sql {

// Whether the versions table exists: one row, "t" or "f".
inline constexpr const char* kLayerVersionsExistSQL =
    "SELECT to_regclass('geodock.layer_versions') IS NOT NULL";

// Creates the schema, the sequence and the table when missing, as one transaction that waits
// for any other process doing the same (an advisory lock held to its end), so that replicas
// starting together do not trip over each other's CREATE.
inline constexpr const char* kCreateLayerVersionsSQL =
    "BEGIN;\n"
    "SELECT pg_advisory_xact_lock(7160528374410263091);\n"
    "CREATE SCHEMA IF NOT EXISTS geodock;\n"
    "CREATE SEQUENCE IF NOT EXISTS geodock.layer_version_seq;\n"
    "CREATE TABLE IF NOT EXISTS geodock.layer_versions (\n"
    "  layer   text PRIMARY KEY,\n"
    "  version bigint NOT NULL\n"
    ");\n"
    "COMMIT;";

// Gives layer $1 a new version. Every version comes from the sequence, so none is ever used
// twice, not even across a drop and a re-create of the layer. Taken as the last step before the
// commit, so the row lock it holds lasts only until then.
inline constexpr const char* kBumpLayerVersionSQL =
    "INSERT INTO geodock.layer_versions (layer, version)\n"
    "VALUES ($1, nextval('geodock.layer_version_seq'))\n"
    "ON CONFLICT (layer) DO UPDATE SET version = nextval('geodock.layer_version_seq')";

// The same for statements that must go as one simple query with the write itself (create and
// drop, which run as one implicit transaction): the layer as a literal. `layer` has passed the
// layer pattern.
std::string BumpLayerVersionStatement(std::string_view layer);

// Deletes row $1 of `layer` and, when a row went, gives the layer a new version: one statement,
// so both commit together or not at all. Answers no rows.
std::string DeleteRowAndBumpSQL(std::string_view layer);

// The version of layer $1 as decimal text; "0" for a layer never written since versions exist.
inline constexpr const char* kLayerVersionSQL =
    "SELECT COALESCE((SELECT version FROM geodock.layer_versions WHERE layer = $1), 0)::text";

// `text` as an SQL string literal (E'...' with quotes and backslashes escaped), valid whatever
// standard_conforming_strings says.
std::string QuoteLiteral(std::string_view text);

}  // namespace geodock::sql
