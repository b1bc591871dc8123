// The statements that read layers back: which tables are layers and their columns, a layer's
// extent, and its features as GeoJSON text built by the database. Pure text and parameters;
// store/reads runs them. Layer and column names must have passed their patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/cql2.hpp"
#include "sql/filter_sql.hpp"

namespace geodock::sql {

// A statement with $n placeholders and their values in text form (nullopt for NULL).
struct ReadStatement {
  std::string text;
  std::vector<std::optional<std::string>> params;
};

// The names of every layer table, in name order: tables of schema public whose primary key is
// one column "id" of type text and which have a column "geom" of type geometry.
std::string LayerTablesSQL();

// Every column of the layer table named $1 in table order: name and type as the database
// writes it ("text", "bigint", "geometry", ...). No row when $1 names no layer table.
std::string LayerColumnsSQL();

// One row with the layer's extent in longitude/latitude as four decimal texts (min x, min y,
// max x, max y), or no row for an empty layer. Read from the spatial index for a table larger
// than a few MiB, computed over the rows of a smaller one; rows in an SRID the database does not
// know count for nothing.
ReadStatement LayerExtentSQL(std::string_view layer);

// A rectangle: in longitude/latitude, or in the system a page names for it.
struct Envelope {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// What a page of features asks for.
struct FeaturePage {
  std::vector<std::string> properties;  // property columns, in output order
  std::vector<Envelope> boxes;          // features intersecting any of them; none: every feature
  std::optional<std::string> after;     // only ids after this one
  int64_t limit = 10;                   // at most this many rows
  std::optional<feature::cql2::Expr> filter;  // bound to the layer's columns (cql2::Bind)
  Crs filter_crs;                             // of the filter's geometry and BBOX literals
  Crs box_crs;                                // of `boxes`, each given easting (longitude) first
  Crs output_crs;                             // of the geometries written
};

// Rows of (id, feature text) in id order: each feature a GeoJSON Feature object whose id is the
// row id, whose geometry is in the page's output system (longitude/latitude unless it names
// another; transformed from the stored SRID) and whose properties are the chosen columns. Boxes
// and filter literals are compared with the stored geometries after being transformed into the
// layer's SRID, so the spatial index serves them.
ReadStatement FeaturePageSQL(std::string_view layer, const FeaturePage& page);

// One row (id, feature text) for the row whose id is `id`, or none; its geometry in `crs`.
ReadStatement OneFeatureSQL(std::string_view layer, const std::vector<std::string>& properties,
                            std::string_view id, const Crs& crs = {});

// The SRID of the EPSG code $1 and whether its first axis is northing (or latitude), or no row
// when the database does not know the code. Geographic systems are latitude first, as EPSG
// defines them; a projected one is northing first when its text names that axis first.
std::string EPSGCrsSQL();

// One row with the EPSG code of the layer's stored geometries (those of any one row) as text, or
// no row for an empty layer or one stored in no EPSG system.
ReadStatement StorageCrsSQL(std::string_view layer);

}  // namespace geodock::sql
