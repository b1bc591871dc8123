// geodock: turns GeoJSON uploads into PostGIS tables and publishes them to GeoServer.
// Start-up: settings, database pool, GeoServer client, metrics registry, router; then serve until
// failure.
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "config.hpp"
#include "db.hpp"
#include "geoserver/geoserver.hpp"
#include "geoserver/http_client.hpp"
#include "http/server.hpp"
#include "metrics/registry.hpp"
#include "router.hpp"
#include "util/log.hpp"

int main() {
  using namespace geodock;
  // Colours in the request log only when standard output is a terminal, decided once.
  const bool colour = ::isatty(STDOUT_FILENO) == 1;
  geoserver::CurlGlobal curl;

  Config cfg = loadConfig();
  GeoServerConfig gs_cfg = loadGeoServerConfig();
  auto access = loadAccess(cfg);
  if (!access.ok()) {
    util::StdLog().Print(access.error().message());
    return 1;
  }

  auto db = openDB(*util::Context::Background(), cfg.DatabaseURL);
  if (!db.ok()) {
    util::StdLog().Print(db.error().message());
    return 1;
  }
  geoserver::Client gs = gs_cfg.Client();

  metrics::Registry registry;
  App app{.DB = db->get(),
          .SRID = cfg.DefaultSRID,
          .GS = &gs,
          .Access = std::move(*access),
          .Metrics = &registry};
  RouterOptions options;
  options.colour = colour;
  http::Handler handler = buildRouter(app, options);

  util::StdLog().Printf("listening on {}", cfg.HTTPAddr);
  auto server = http::Server::Listen(cfg.HTTPAddr, handler);
  if (!server.ok()) {
    util::StdLog().Print(server.error().message());
    return 1;
  }
  util::Status served = (*server)->Run();
  util::StdLog().Print(served.ok() ? "server stopped" : served.error().message());
  // No graceful shutdown: connections and the pool end with the process.
  std::_Exit(1);
}
