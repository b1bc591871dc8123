// The layer a /ogc request names in its path: looked up in the store, or answered with 404
// (no such layer table) or 500 (the database failed) by the lookup itself.
#pragma once

#include <optional>

#include "store/reads.hpp"
#include "util/http_types.hpp"

namespace geodock::handler::ogc {

// The layer of path parameter "layer" (normalised as the write routes do) with its columns, and
// its extent when `with_extent`; nullopt once the failure has been answered.
std::optional<store::LayerInfo> FindRequestedLayer(util::Request& req, util::Reply& reply,
                                                   store::Database db, bool with_extent);

}  // namespace geodock::handler::ogc
