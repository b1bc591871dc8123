#include "sql/read_queries.hpp"

#include <fmt/format.h>

#include "sql/identifiers.hpp"

namespace geodock::sql {
namespace {

// FROM and WHERE of a statement about table `c` that holds only when `c` is a layer table.
constexpr std::string_view kLayerTableFromWhere =
    "FROM pg_catalog.pg_class c\n"
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p')\n"
    "  AND EXISTS (SELECT 1 FROM pg_catalog.pg_index i\n"
    "              JOIN pg_catalog.pg_attribute k ON k.attrelid = i.indrelid AND k.attnum = "
    "i.indkey[0]\n"
    "              WHERE i.indrelid = c.oid AND i.indisprimary AND i.indnkeyatts = 1\n"
    "                AND k.attname = 'id' AND k.atttypid = 'pg_catalog.text'::pg_catalog.regtype)\n"
    "  AND EXISTS (SELECT 1 FROM pg_catalog.pg_attribute g\n"
    "              WHERE g.attrelid = c.oid AND g.attname = 'geom' AND NOT g.attisdropped\n"
    "                AND g.atttypid = to_regtype('geometry'))\n";

// Tables above this size take their extent from the spatial index instead of their rows.
constexpr int64_t kComputedExtentLimit = 4 << 20;

// The feature text of row `s` with the columns of lateral row `p` as its properties, its
// geometry in `crs`.
std::string FeatureText(const Crs& crs) {
  std::string geometry = fmt::format("ST_Transform(s.geom, {})", crs.srid);
  if (crs.northing_first) geometry = "ST_FlipCoordinates(" + geometry + ")";
  // Options 0: no "crs" member, which the database would add for any system but 4326.
  geometry += crs != Crs{} ? ", 15, 0" : ", 15";
  return "'{\"type\":\"Feature\",\"id\":' || to_json(s.id)::text"
         " || ',\"geometry\":' || COALESCE(ST_AsGeoJSON(" +
         geometry +
         "), 'null')"
         " || ',\"properties\":' || to_json(p)::text || '}'";
}

// SELECT id, feature text FROM the layer with the chosen columns as the lateral row `p`.
std::string SelectFeatures(std::string_view layer, const std::vector<std::string>& properties,
                           const Crs& crs) {
  std::string text = fmt::format("SELECT s.id, {}\nFROM public.{} AS s\nCROSS JOIN LATERAL (SELECT",
                                 FeatureText(crs), QI(layer));
  for (size_t i = 0; i < properties.size(); ++i) {
    text += i ? ", s." : " s.";
    text += QI(properties[i]);
  }
  return text + ") AS p\n";
}

std::string Param(std::vector<std::optional<std::string>>& params, std::string value) {
  params.emplace_back(std::move(value));
  return "$" + std::to_string(params.size());
}

}  // namespace

std::string LayerTablesSQL() {
  return fmt::format("SELECT c.relname\n{}ORDER BY c.relname", kLayerTableFromWhere);
}

std::string LayerColumnsSQL() {
  return fmt::format(
      "SELECT a.attname, pg_catalog.format_type(a.atttypid, NULL)\n"
      "FROM pg_catalog.pg_attribute a\n"
      "WHERE a.attrelid = (SELECT c.oid\n{}  AND c.relname = $1)\n"
      "  AND a.attnum > 0 AND NOT a.attisdropped\nORDER BY a.attnum",
      kLayerTableFromWhere);
}

ReadStatement LayerExtentSQL(std::string_view layer) {
  const std::string table = "public." + QI(layer);
  // Rows whose SRID the database does not know cannot be transformed: they are left out, so
  // that one such row costs its layer the extent, not the whole list of collections.
  const std::string computed = fmt::format(
      "(SELECT ST_Extent(ST_Transform(geom, 4326)) FROM {}\n"
      "    WHERE ST_SRID(geom) IN (SELECT srid FROM spatial_ref_sys))",
      table);
  // The index holds the union of its boxes in the stored SRID, that of any one row.
  std::string text = fmt::format(
      "SELECT ST_XMin(e)::text, ST_YMin(e)::text, ST_XMax(e)::text, ST_YMax(e)::text\n"
      "FROM (SELECT CASE WHEN pg_relation_size($1::regclass) > {limit}\n"
      "  THEN COALESCE((SELECT ST_Transform(ST_SetSRID(\n"
      "                   ST_EstimatedExtent('public', $2, 'geom')::geometry, r.srid), "
      "4326)::box2d\n"
      "                 FROM spatial_ref_sys r\n"
      "                 WHERE r.srid = (SELECT ST_SRID(geom) FROM {table} LIMIT 1)),\n"
      "                {computed})\n"
      "  ELSE {computed} END AS e) x\n"
      "WHERE e IS NOT NULL",
      fmt::arg("limit", kComputedExtentLimit), fmt::arg("table", table),
      fmt::arg("computed", computed));
  return {std::move(text), {table, std::string(layer)}};
}

ReadStatement FeaturePageSQL(std::string_view layer, const FeaturePage& page) {
  ReadStatement st;
  st.text = SelectFeatures(layer, page.properties, page.output_crs);
  std::vector<std::string> conditions;
  if (page.after) conditions.push_back("s.id > " + Param(st.params, *page.after));
  if (!page.boxes.empty()) {
    // The layer's SRID, from any one row: an InitPlan run once, so the index can be used.
    const std::string srid = "(SELECT ST_SRID(geom) FROM public." + QI(layer) + " LIMIT 1)";
    std::string any;
    for (const Envelope& box : page.boxes) {
      std::string env = "ST_MakeEnvelope(" + Param(st.params, fmt::format("{}", box.min_x)) +
                        "::float8, " + Param(st.params, fmt::format("{}", box.min_y)) +
                        "::float8, " + Param(st.params, fmt::format("{}", box.max_x)) +
                        "::float8, " + Param(st.params, fmt::format("{}", box.max_y)) +
                        "::float8, " + std::to_string(page.box_crs.srid) + ")";
      if (!any.empty()) any += " OR ";
      any += "ST_Intersects(s.geom, ST_Transform(" + env + ", " + srid + "))";
    }
    conditions.push_back("(" + any + ")");
  }
  if (page.filter) {
    conditions.push_back(FilterSQL(*page.filter, layer, page.filter_crs, st.params));
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    st.text += i ? "  AND " : "WHERE ";
    st.text += conditions[i] + "\n";
  }
  st.text += "ORDER BY s.id\nLIMIT " + Param(st.params, std::to_string(page.limit));
  return st;
}

ReadStatement OneFeatureSQL(std::string_view layer, const std::vector<std::string>& properties,
                            std::string_view id, const Crs& crs) {
  return {SelectFeatures(layer, properties, crs) + "WHERE s.id = $1", {std::string(id)}};
}

std::string EPSGCrsSQL() {
  return "SELECT srid::text, (srtext LIKE 'GEOGCS%' OR srtext ~ "
         "'AXIS\\[\"[^\"]*\",(NORTH|SOUTH)\\],AXIS\\[\"[^\"]*\",(EAST|WEST)\\]')::text\n"
         "FROM spatial_ref_sys WHERE auth_name = 'EPSG' AND auth_srid = $1::int AND srid = "
         "auth_srid";
}

ReadStatement StorageCrsSQL(std::string_view layer) {
  return {
      fmt::format("SELECT r.auth_srid::text FROM spatial_ref_sys r\n"
                  "WHERE r.auth_name = 'EPSG' AND r.srid = (SELECT ST_SRID(geom) FROM public.{} "
                  "LIMIT 1)",
                  QI(layer)),
      {}};
}

}  // namespace geodock::sql
