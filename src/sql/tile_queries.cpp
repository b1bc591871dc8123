/*
 * Builds the SQL text for vector tiles: one statement for a layer's version and columns, and one
 * script that makes a tile. The script first finds the tile's box in the layer's SRID, then counts
 * or estimates the features in it, derives a mode and a ratio from that number, and encodes the
 * rows of the one branch that matches the mode.
 */
#include "sql/tile_queries.hpp"

#include <fmt/format.h>

#include "sql/identifiers.hpp"
#include "sql/layer_versions.hpp"
#include "sql/read_queries.hpp"

namespace geodock::sql {
namespace {

// The width of the world in WebMercatorQuad, in metres.
constexpr double kWorldWidth = 40075016.685578488;

}  // namespace

// The one-row table on the left of the join keeps the version row when the layer has no columns to
// list. A layer without a version entry reads as version 0.
std::string TileLayerSQL() {
  return fmt::format(
      "SELECT COALESCE((SELECT version FROM geodock.layer_versions WHERE layer = $1), 0)::text,\n"
      "       c.attname, c.format_type\n"
      "FROM (SELECT 1) one\n"
      "LEFT JOIN (SELECT row_number() OVER () AS n, x.* FROM (\n{}) x) c ON true\n"
      "ORDER BY c.n",
      LayerColumnsSQL());
}

// With max_features = 1000, counting stops at 1001, enough to know the limit is passed. 800
// features give mode all; an estimate of 5000 gives hash with ratio 0.2; 20000 gives sample with
// ratio 0.05. Estimates are raised to at least 1001, so a low guess cannot bring back mode all for
// a tile already known to be over the limit.
std::string TileScript(const TileQuery& q) {
  const std::string table = "public." + QI(q.layer);
  const std::string name = QuoteLiteral(q.layer);
  std::string columns = "s.id";
  for (const auto& p : q.properties) columns += ", s." + QI(p);
  // The three ways to read the tile's rows; exactly one runs, chosen by `est.mode`.
  const std::string rows = fmt::format(
      "SELECT {columns}, ST_AsMVTGeom(ST_Transform(s.geom, 3857), env.tile, {extent}, {buffer}, "
      "true) AS geom\n"
      "  FROM {table} s{sample}, env\n"
      "  WHERE s.geom && env.box{filter}",
      fmt::arg("columns", columns), fmt::arg("extent", kTileExtent),
      fmt::arg("buffer", kTileBuffer), fmt::arg("table", table), fmt::arg("sample", "{sample}"),
      fmt::arg("filter", "{filter}"));
  // The row query is formatted twice: the first pass puts the fields {sample} and {filter} back as
  // themselves, and this one fills them per branch. Layer and column names must therefore hold no
  // braces, which the second pass would read as fields.
  auto branch = [&](std::string_view mode, std::string_view sample, std::string_view filter) {
    return fmt::format("(SELECT * FROM ({rows}) r WHERE (SELECT mode FROM est) = '{mode}')",
                       fmt::arg("rows", fmt::format(fmt::runtime(rows), fmt::arg("sample", sample),
                                                    fmt::arg("filter", filter))),
                       fmt::arg("mode", mode));
  };
  const std::string all = branch("all", "", "");
  // The mask leaves 0 to 65535, also for negative hashes, so ratio 0.25 keeps hashes below 16384.
  // The choice rests on the id alone: a feature kept in one tile is also kept in a neighbouring
  // hashed tile with an equal or higher ratio.
  const std::string hashed =
      branch("hash", "", " AND (hashtext(s.id) & 65535) < (SELECT ratio * 65536 FROM est)");
  // BERNOULLI takes a percentage, hence the factor 100. The fixed seed draws the same rows again
  // while the table is unchanged.
  const std::string sample =
      branch("sample", " TABLESAMPLE BERNOULLI ((SELECT ratio * 100 FROM est)) REPEATABLE (0)", "");
  // An empty table has no SRID to read, so 3857 stands in. The margin is 64 / 4096 = 0.015625 of a
  // tile, and at zoom 0 a segment is about 5009377 m, an eighth of the world's width. The n of cnt
  // is a float8, because the statistics branch of its CASE is one; this keeps the division for
  // ratio from truncating to 0.
  return fmt::format(
      "SET LOCAL jit = off;\n"
      "WITH env AS MATERIALIZED (\n"
      "  SELECT ST_TileEnvelope({z}, {x}, {y}) AS tile,\n"
      // Edges cut in eight before the transformation, so that a curved one keeps its reach.
      "         ST_Envelope(ST_Transform(ST_Segmentize(\n"
      "           ST_TileEnvelope({z}, {x}, {y}, margin => {margin}), {segment}), srid)) AS box\n"
      "  FROM (SELECT COALESCE((SELECT ST_SRID(geom) FROM {table} LIMIT 1), 3857) AS srid) l),\n"
      // The features of the tile: counted while they are few; beyond the limit estimated from
      // the statistics (the table's rows scaled to its current size, as the planner does) when
      // there are any, else from a sample of a twentieth of the table's rows.
      "few AS MATERIALIZED (\n"
      "  SELECT count(*) AS n FROM (SELECT 1 FROM {table} s, env WHERE s.geom && env.box\n"
      "                             LIMIT {few_limit}) f),\n"
      "cnt AS MATERIALIZED (\n"
      "  SELECT CASE WHEN (SELECT n FROM few) <= {max} THEN (SELECT n FROM few)\n"
      "    WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_stats WHERE schemaname = 'public'\n"
      "                   AND tablename = {name} AND attname = 'geom')\n"
      "    THEN GREATEST((CASE WHEN c.relpages > 0 THEN c.reltuples / c.relpages *\n"
      "            (pg_relation_size(c.oid) / current_setting('block_size')::float8)\n"
      "          ELSE c.reltuples END)\n"
      "         * _postgis_selectivity(c.oid, 'geom', (SELECT box FROM env)), {max} + 1)\n"
      "    ELSE GREATEST((SELECT count(*) * 20 FROM {table} s TABLESAMPLE BERNOULLI (5) REPEATABLE "
      "(0),"
      "\n"
      "                     env WHERE s.geom && env.box), {max} + 1) END AS n\n"
      "  FROM pg_catalog.pg_class c WHERE c.oid = {table_literal}::regclass),\n"
      "est AS MATERIALIZED (\n"
      "  SELECT CASE WHEN n <= {max} THEN 'all' WHEN n <= {max} * 10 THEN 'hash' ELSE 'sample' END"
      " AS mode,\n"
      "         LEAST(1.0, {max} / GREATEST(n, 1)) AS ratio\n"
      "  FROM cnt)\n"
      "SELECT COALESCE((SELECT version FROM geodock.layer_versions WHERE layer = {name}), 0)::text,"
      "\n"
      "       (SELECT ST_AsMVT(t, {name}, {extent}, 'geom') FROM (\n"
      "          {all}\n"
      "          UNION ALL {hashed}\n"
      "          UNION ALL {sample}) t)",
      fmt::arg("segment", kWorldWidth / static_cast<double>(int64_t{1} << q.z) / 8),
      fmt::arg("z", q.z), fmt::arg("x", q.x), fmt::arg("y", q.y),
      fmt::arg("margin", static_cast<double>(kTileBuffer) / kTileExtent), fmt::arg("table", table),
      fmt::arg("name", name), fmt::arg("few_limit", q.max_features + 1),
      fmt::arg("table_literal", QuoteLiteral(table)), fmt::arg("max", q.max_features),
      fmt::arg("extent", kTileExtent), fmt::arg("all", all), fmt::arg("hashed", hashed),
      fmt::arg("sample", sample));
}

}  // namespace geodock::sql
