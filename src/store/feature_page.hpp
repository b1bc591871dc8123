// What a read of a layer's features asks for, in the store's own terms: the ogc handlers fill it
// from the query parameters, store/reads turns it into the statement's parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/cql2.hpp"

namespace geodock::store {

// A rectangle: in longitude/latitude, or in the system a page names for it.
struct Envelope {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// A coordinate reference system: its SRID, and whether coordinates go northing (latitude) first.
struct Crs {
  int srid = 4326;
  bool northing_first = false;
  bool operator==(const Crs&) const = default;
};

// A page of features.
struct FeaturePage {
  std::vector<std::string> properties;  // property columns, in output order
  std::vector<Envelope> boxes;          // features intersecting any of them; none: every feature
  std::optional<std::string> after;     // only ids after this one
  int64_t limit = 10;                   // at most this many rows
  std::optional<feature::cql2::Expr> filter;  // bound to the layer's columns (cql2::Bind)
  Crs filter_crs;                             // of the filter's geometry and BBOX literals
  Crs box_crs;                                // of `boxes`, each given easting (longitude) first
  Crs output_crs;                             // of the geometries read
};

}  // namespace geodock::store
