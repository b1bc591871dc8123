/*
 * Builds the SQL text that reads a feature with a hash of its stored row, locks that row, or reads
 * it back; both tagged reads use kRowTag, so each must alias the layer's table as t.
 */
#include "sql/edit_queries.hpp"

#include <fmt/format.h>

#include "sql/identifiers.hpp"

namespace geodock::sql {
namespace {

// The tag of table row `t`. ROW(t.*) names the row even when a column is called "t".
constexpr std::string_view kRowTag = "encode(sha256(textsend(ROW(t.*)::text)), 'hex')";

}  // namespace

ReadStatement TaggedFeatureSQL(std::string_view layer, const std::vector<std::string>& properties,
                               std::string_view id, const Crs& crs) {
  ReadStatement one = OneFeatureSQL(layer, properties, id, crs);
  // The one-feature statement becomes subquery q and keeps its parameters; joining the table again
  // on id supplies the whole row, which the tag needs.
  one.text = fmt::format(
      "SELECT q.id, q.feature, {}\nFROM ({}) AS q (id, feature)\n"
      "JOIN public.{} AS t ON t.id = q.id",
      kRowTag, one.text, QI(layer));
  return one;
}

std::string LockRowSQL(std::string_view layer) {
  return fmt::format("SELECT 1 FROM public.{} WHERE id = $1 FOR UPDATE", QI(layer));
}

std::string StoredRowSQL(std::string_view layer, const std::vector<std::string>& properties) {
  // Columns a and b give ' t."a", t."b"'; no properties leave an empty select list, which
  // PostgreSQL accepts and to_json turns into {}.
  std::string columns;
  for (size_t i = 0; i < properties.size(); ++i) {
    columns += i ? ", t." : " t.";
    columns += QI(properties[i]);
  }
  return fmt::format(
      "SELECT {}, ST_AsGeoJSON(t.geom, 15), ST_SRID(t.geom), to_json(p)::text\n"
      "FROM public.{} AS t\nCROSS JOIN LATERAL (SELECT{}) AS p\nWHERE t.id = $1",
      kRowTag, QI(layer), columns);
}

}  // namespace geodock::sql
