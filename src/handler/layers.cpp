/*
 * Makes and drops the tables behind layers and keeps GeoServer in step. Both handlers normalise
 * the name in the path, run the store call through db.Repeating, and turn to GeoServer only once
 * the database has succeeded.
 */
#include "handler/layers.hpp"

#include "feature/names.hpp"
#include "geoserver/geoserver.hpp"
#include "handler/reply.hpp"
#include "handler/srid.hpp"
#include "http/form.hpp"
#include "store/layers.hpp"

namespace geodock::handler {

util::Handler CreateLayer(store::Database db, int64_t defaultSRID, const geoserver::Client* gs) {
  return [db, defaultSRID, gs](util::Request& req, util::Reply& reply) {
    std::string layer = feature::NormalizeLayerName(req.Param("layer"));
    if (layer.empty()) return Bad(reply, "invalid layer name");
    auto ensure = [&] { return store::EnsureLayer(*req.ctx, db, layer); };
    // After the database is lost, Repeating may run `ensure` again from its start.
    if (auto st = db.Repeating(req.ctx, ensure); !st.ok()) return Err(reply, st.error());
    int64_t srid = SRIDFromValue(http::FormValue(req, "srid"), defaultSRID);
    // The SRID goes only to the publication; EnsureLayer is not given it. GeoServer's result is
    // dropped, so a failed publication still answers 201.
    if (gs) (void)gs->PublishPostGISLayer(layer, EPSG(srid));
    JSON(reply, 201, json::Map{{"layer", layer}});
  };
}

util::Handler DeleteLayer(store::Database db, const geoserver::Client* gs) {
  return [db, gs](util::Request& req, util::Reply& reply) {
    std::string layer = feature::NormalizeLayerName(req.Param("layer"));
    if (layer.empty()) return Bad(reply, "invalid layer name");
    auto drop = [&] { return store::DropLayer(*req.ctx, db, layer); };
    if (auto st = db.Repeating(req.ctx, drop); !st.ok()) return Err(reply, st.error());
    if (gs) (void)gs->DeleteLayer(layer);
    JSON(reply, 200, json::Map{{"deleted", layer}});
  };
}

}  // namespace geodock::handler
