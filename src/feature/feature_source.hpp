// Where a streamed upload's features come from, whatever reads them: the GeoJSON stream reader or
// a file read through GDAL. The upload handlers make one; the store's streamed driver reads it.
#pragma once

#include <functional>

#include "feature/stream.hpp"
#include "util/result.hpp"

namespace geodock::feature {

// Hands every feature to the callback in order, from the first, and returns the first error (the
// callback's unchanged). Each call starts again from the first feature, so a retried upload reads
// its input anew.
using FeatureSource = std::function<util::Status(const FeatureCallback&)>;

}  // namespace geodock::feature
