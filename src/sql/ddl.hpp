// The statements that shape a layer's table: creating and dropping it, adding and widening
// property columns, the names of its indexes, the unique index of an id column, the lock an
// upload may take, and the catalogue lookups that go with them. Pure text; the store runs them.
// Every name has passed its pattern; the column type is one of the five words (the store checks).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace geodock::sql {

// Index names are unquoted here. The usual name of a layer's spatial index is
// "<layer>_geom_gist" when that fits whole in an identifier; otherwise, and when another
// relation already holds the usual name, it is HashedGistIndexName: the layer's name cut to 48
// bytes (whole characters), "_", eight hex digits of the SHA-1 of the whole name, "_gist".
// Neither form can end like the other, so only a table named on purpose after an index can meet
// one.
std::string GistIndexName(std::string_view layer);
std::string HashedGistIndexName(std::string_view layer);

// The usual unique index name for `col` of `layer`: NormalizeColName(layer) + "_" + col +
// "_uidx" when that is at most 60 bytes, else HashedUniqueIndexName. Layers whose names differ
// only in characters NormalizeColName replaces share the usual name; the later one then takes
// HashedUniqueIndexName, "uidx_" and the SHA-1 hex digest of layer + "|" + col.
std::string uniqueIndexName(std::string_view layer, std::string_view col);
std::string HashedUniqueIndexName(std::string_view layer, std::string_view col);

// CREATE TABLE IF NOT EXISTS with the id and geom columns, then its GiST index named
// `gist_index`, in one text.
std::string CreateLayerSQL(std::string_view layer, std::string_view gist_index);
// DROP TABLE IF EXISTS.
std::string DropLayerSQL(std::string_view layer);

// What an index a table needs looks like in the catalogue, in the one column of the state
// queries below: "complete" when the table has such an index (under whatever name), "free" when
// not and the usual name is unused, "taken" when another relation holds that name.
inline constexpr std::string_view kIndexComplete = "complete";
inline constexpr std::string_view kIndexNameFree = "free";
// Both read the catalogue by name within the statement's one snapshot: to_regclass reads a
// newer one, so that a layer created meanwhile by another session could look as though its
// index name were held by something else.
// A layer's spatial index; $1 is the layer's name, $2 its GistIndexName.
inline constexpr const char* kLayerStateSQL =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
    "JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_am am ON am.oid = c.relam "
    "WHERE t.relnamespace = 'public'::regnamespace AND t.relname = $1::name "
    "AND am.amname = 'gist') THEN 'complete' "
    "WHEN EXISTS (SELECT 1 FROM pg_class WHERE relnamespace = 'public'::regnamespace "
    "AND relname = $2::name) THEN 'taken' ELSE 'free' END";
// The one-column unique index of column $2 of layer $1; $3 is its uniqueIndexName.
inline constexpr const char* kUniqueIndexStateSQL =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
    "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
    "WHERE t.relnamespace = 'public'::regnamespace AND t.relname = $1::name AND i.indisunique "
    "AND i.indnatts = 1 AND i.indpred IS NULL AND a.attname = $2) THEN 'complete' "
    "WHEN EXISTS (SELECT 1 FROM pg_class WHERE relnamespace = 'public'::regnamespace "
    "AND relname = $3::name) THEN 'taken' ELSE 'free' END";
// The schema-qualified, quoted name to_regclass is asked about.
std::string LayerRegclass(std::string_view layer);

// The udt_name of column $2 of table $1 in schema public; no row when it is missing.
inline constexpr const char* kColumnTypeSQL =
    "\nSELECT udt_name\nFROM information_schema.columns\nWHERE table_schema = 'public'\n"
    "  AND table_name = $1\n  AND column_name = $2\nLIMIT 1\n";

// Per row the name and udt_name of a column of table $1 in schema public: every column, or
// with kNamedColumnsSQL those whose names are in the text array $2 (TextArrayLiteral).
inline constexpr const char* kColumnsSQL =
    "SELECT column_name, udt_name FROM information_schema.columns "
    "WHERE table_schema = 'public' AND table_name = $1";
inline constexpr const char* kNamedColumnsSQL =
    "SELECT column_name, udt_name FROM information_schema.columns "
    "WHERE table_schema = 'public' AND table_name = $1 AND column_name = ANY($2::text[])";
// The array literal of `items`, each element quoted, for a text[] parameter.
std::string TextArrayLiteral(const std::vector<std::string>& items);

std::string AddColumnSQL(std::string_view layer, std::string_view col, std::string_view type);
// One ALTER TABLE adding each (column, type) of `cols`, in that order, as AddColumnSQL would.
std::string AddColumnsSQL(std::string_view layer,
                          const std::vector<std::pair<std::string, std::string>>& cols);
// ALTER COLUMN ... TYPE <type> USING <col>::<type>.
std::string AlterColumnTypeSQL(std::string_view layer, std::string_view col, std::string_view type);
// CREATE UNIQUE INDEX IF NOT EXISTS `index` on `col`.
std::string CreateUniqueIndexSQL(std::string_view layer, std::string_view col,
                                 std::string_view index);
// LOCK TABLE ... IN SHARE ROW EXCLUSIVE MODE: waits for the table's writers, keeps them out.
std::string LockWritersSQL(std::string_view layer);
// LOCK TABLE ... IN ACCESS EXCLUSIVE MODE: the table to itself, readers kept out too.
std::string LockAloneSQL(std::string_view layer);
// One row, "t" when the table holds a row (of any age the transaction can see), else "f".
std::string LayerHoldsRowsSQL(std::string_view layer);

// The GiST indexes of the table $1 (LayerRegclass) that no constraint owns (an exclusion
// constraint's index cannot be dropped on its own): per row the index's schema, its name, and
// the statement that creates it as it is.
inline constexpr const char* kSpatialIndexesSQL =
    "SELECT n.nspname, c.relname, pg_get_indexdef(i.indexrelid) FROM pg_index i "
    "JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_am am ON am.oid = c.relam WHERE i.indrelid = to_regclass($1) AND am.amname = 'gist' "
    "AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid) "
    "ORDER BY c.relname";
// The primary key of the table $1 (LayerRegclass) when it can be dropped and made again as it
// was: one row of its name and the definition that makes it (pg_get_constraintdef); no row when
// the table has none, a foreign key refers to the table, the key or its index carries a comment,
// or its index is the table's clustering or replica identity index.
inline constexpr const char* kPrimaryKeySQL =
    "SELECT k.conname, pg_get_constraintdef(k.oid) FROM pg_constraint k "
    "JOIN pg_index i ON i.indexrelid = k.conindid "
    "WHERE k.conrelid = to_regclass($1) AND k.contype = 'p' "
    "AND NOT i.indisclustered AND NOT i.indisreplident "
    "AND obj_description(k.oid, 'pg_constraint') IS NULL "
    "AND obj_description(k.conindid, 'pg_class') IS NULL "
    "AND NOT EXISTS (SELECT 1 FROM pg_constraint f WHERE f.confrelid = k.conrelid)";
// ALTER TABLE `layer` DROP CONSTRAINT `name`, the name as the catalogue spells it.
std::string DropConstraintSQL(std::string_view layer, std::string_view name);
// ALTER TABLE `layer` ADD CONSTRAINT `name` `definition`: a constraint dropped by
// DropConstraintSQL made again, its definition as pg_get_constraintdef wrote it.
std::string AddConstraintSQL(std::string_view layer, std::string_view name,
                             std::string_view definition);
// DROP INDEX of `index` in `schema`, both as the catalogue spells them.
std::string DropIndexSQL(std::string_view schema, std::string_view index);

// One-row statements of the feature routes: $1 is the row id.
std::string DeleteRowSQL(std::string_view layer);
std::string SelectGeometrySQL(std::string_view layer);

}  // namespace geodock::sql
