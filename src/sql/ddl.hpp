// The statements that shape a layer's table: creating and dropping it, adding and widening
// property columns, the unique index of an id column, the lock an upload may take, and the
// catalogue lookups that go with them. Pure text; the store runs them. Every name has passed its
// pattern; the column type is one of the five words (the store checks that before calling).
#pragma once

#include <string>
#include <string_view>

namespace geodock::sql {

// The spatial index of a layer: "<layer>_geom_gist" (unquoted).
std::string GistIndexName(std::string_view layer);

// The unique index name for `col` of `layer`: NormalizeColName(layer) + "_" + col + "_uidx"
// when that is at most 60 bytes, else "uidx_" and the SHA-1 hex digest of layer + "|" + col.
std::string uniqueIndexName(std::string_view layer, std::string_view col);

// CREATE TABLE IF NOT EXISTS with the id and geom columns, then its GiST index, in one text.
std::string CreateLayerSQL(std::string_view layer);
// DROP TABLE IF EXISTS.
std::string DropLayerSQL(std::string_view layer);
// True in its one column when the layer's table and its spatial index both exist; $1 and $2 are
// LayerRegclass and GistRegclass of the layer.
inline constexpr const char* kLayerExistsSQL =
    "SELECT to_regclass($1) IS NOT NULL AND to_regclass($2) IS NOT NULL";
// True in its one column when the relation named by $1 exists.
inline constexpr const char* kRelationExistsSQL = "SELECT to_regclass($1) IS NOT NULL";
// The schema-qualified, quoted names to_regclass is asked about.
std::string LayerRegclass(std::string_view layer);
std::string GistRegclass(std::string_view layer);
std::string UniqueIndexRegclass(std::string_view layer, std::string_view col);

// The udt_name of column $2 of table $1 in schema public; no row when it is missing.
inline constexpr const char* kColumnTypeSQL =
    "\nSELECT udt_name\nFROM information_schema.columns\nWHERE table_schema = 'public'\n"
    "  AND table_name = $1\n  AND column_name = $2\nLIMIT 1\n";

std::string AddColumnSQL(std::string_view layer, std::string_view col, std::string_view type);
// ALTER COLUMN ... TYPE <type> USING <col>::<type>.
std::string AlterColumnTypeSQL(std::string_view layer, std::string_view col, std::string_view type);
std::string CreateUniqueIndexSQL(std::string_view layer, std::string_view col);
// LOCK TABLE ... IN SHARE ROW EXCLUSIVE MODE: waits for the table's writers, keeps them out.
std::string LockWritersSQL(std::string_view layer);

// One-row statements of the feature routes: $1 is the row id.
std::string DeleteRowSQL(std::string_view layer);
std::string SelectGeometrySQL(std::string_view layer);

}  // namespace geodock::sql
