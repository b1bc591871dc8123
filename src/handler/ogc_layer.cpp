/*
 * Looks up the layer a request names and answers any failure itself, so callers just return on
 * nullopt.
 */
#include "handler/ogc_layer.hpp"

#include "feature/names.hpp"
#include "handler/ogc_reply.hpp"

namespace geodock::handler::ogc {

std::optional<store::LayerInfo> FindRequestedLayer(util::Request& req, util::Reply& reply,
                                                   store::Database db, bool with_extent) {
  const std::string name = feature::NormalizeLayerName(req.Param("layer"));
  auto layer = store::FindLayer(*req.ctx, db, name, with_extent);
  if (!layer) {
    ServerError(reply, layer.error());
    return std::nullopt;
  }
  // A name normalised to nothing is reported as it was sent; the empty optional is then returned
  // below.
  if (!*layer) NotFound(reply, "no collection " + (name.empty() ? req.Param("layer") : name));
  return std::move(*layer);
}

}  // namespace geodock::handler::ogc
