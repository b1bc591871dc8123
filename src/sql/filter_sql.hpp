// A bound filter expression (feature/cql2) written as a SQL condition on the rows of a layer:
// names quoted, every literal a $n parameter. Called by the read statements of read_queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/cql2.hpp"

namespace geodock::sql {

// A coordinate reference system as the database knows it: its SRID, and whether its first
// axis is northing or latitude (coordinates arrive and leave in that order).
struct Crs {
  int srid = 4326;
  bool northing_first = false;
  bool operator==(const Crs&) const = default;
};

// The condition on rows `s` of `layer` that `filter` states; geometry and BBOX literals are in
// `literal_crs`. `filter` must have passed cql2::Bind, so every property is a column of the
// layer. Literal values are appended to `params`.
std::string FilterSQL(const feature::cql2::Expr& filter, std::string_view layer,
                      const Crs& literal_crs, std::vector<std::optional<std::string>>& params);

}  // namespace geodock::sql
