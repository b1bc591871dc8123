// What a read of a layer's features asks for, in the store's own terms: the ogc handlers fill it
// from the query parameters, store/reads turns it into the statement's parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geodock::store {

// A rectangle in longitude/latitude.
struct Envelope {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// A page of features.
struct FeaturePage {
  std::vector<std::string> properties;  // property columns, in output order
  std::vector<Envelope> boxes;          // features intersecting any of them; none: every feature
  std::optional<std::string> after;     // only ids after this one
  int64_t limit = 10;                   // at most this many rows
};

}  // namespace geodock::store
