#include "handler/layers.hpp"

#include "geoserver/geoserver.hpp"
#include "handler/srid.hpp"
#include "http/form.hpp"
#include "lib/layers.hpp"
#include "lib/util.hpp"
#include "pg/pool.hpp"

namespace geodock::handler {

http::Handler CreateLayer(pg::Pool& db, int64_t defaultSRID, const geoserver::Client* gs) {
  return [&db, defaultSRID, gs](util::Request& req, util::Reply& reply) {
    std::string layer = lib::NormalizeLayerName(req.Param("layer"));
    if (layer.empty()) return lib::Bad(reply, "invalid layer name");
    if (auto st = lib::EnsureLayer(*req.ctx, db, layer); !st.ok()) {
      return lib::Err(reply, st.error());
    }
    int64_t srid = SRIDFromValue(http::FormValue(req, "srid"), defaultSRID);
    if (gs) (void)gs->PublishPostGISLayer(layer, "EPSG:" + std::to_string(srid));
    lib::JSON(reply, 201, json::Map{{"layer", layer}});
  };
}

http::Handler DeleteLayer(pg::Pool& db, const geoserver::Client* gs) {
  return [&db, gs](util::Request& req, util::Reply& reply) {
    std::string layer = lib::NormalizeLayerName(req.Param("layer"));
    if (layer.empty()) return lib::Bad(reply, "invalid layer name");
    if (auto st = db.Exec(*req.ctx, "DROP TABLE IF EXISTS " + lib::QI(layer)); !st.ok()) {
      return lib::Err(reply, st.error());
    }
    if (gs) (void)gs->DeleteLayer(layer);
    lib::JSON(reply, 200, json::Map{{"deleted", layer}});
  };
}

}  // namespace geodock::handler
