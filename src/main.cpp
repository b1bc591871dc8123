// geodock: turns GeoJSON uploads into PostGIS tables and publishes them to GeoServer.
// Start-up: settings, database pool, GeoServer client, metrics registry, router; then serve until
// a stop signal or a failure.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "config.hpp"
#include "db.hpp"
#include "geoserver/geoserver.hpp"
#include "geoserver/http_client.hpp"
#include "http/server.hpp"
#include "metrics/registry.hpp"
#include "router.hpp"
#include "util/log.hpp"
#include "util/stop_signals.hpp"

namespace {

using namespace geodock;

http::ServerOptions ServerOptionsFrom(const Config& cfg, const Router& router) {
  http::ServerOptions options;
  options.read_header_timeout = cfg.ReadHeaderTimeout;
  options.idle_timeout = cfg.IdleTimeout;
  options.answers_at_once = [router](std::string_view method, std::string_view target) {
    return router.AnswersAtOnce(method, target);
  };
  return options;
}

// Turns SIGINT and SIGTERM into stops, on a thread of its own that lives as long as the process.
// Before the server serves, a signal ends the process at once (status 1, like a failed start).
// Once it serves, the first signal marks the service as stopping (for /readyz) and starts the
// server's graceful stop; a second one ends the process at once. Nothing is left half-written
// either way: the database rolls back a transaction whose connection goes.
class Stopper {
 public:
  Stopper(const util::StopSignals& signals, std::chrono::seconds timeout) {
    std::thread([this, &signals, timeout] { Watch(signals, timeout); }).detach();
  }
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;

  const std::atomic<bool>& stopping() const { return stopping_; }
  // From now on a signal stops `server` gracefully.
  void Serve(http::Server& server) {
    std::lock_guard lock(mu_);
    server_ = &server;
  }
  // The signal that started the stop; 0 when none has.
  int signal() const {
    std::lock_guard lock(mu_);
    return signal_;
  }

 private:
  void Watch(const util::StopSignals& signals, std::chrono::seconds timeout) {
    int first = signals.Wait();
    {
      std::lock_guard lock(mu_);
      if (server_ == nullptr) {
        util::StdLog().Printf("{} before serving: ending at once", util::SignalName(first));
        std::_Exit(1);
      }
      signal_ = first;
      stopping_ = true;
      server_->Shutdown(std::chrono::steady_clock::now() + timeout);
    }
    int second = signals.Wait();
    util::StdLog().Printf("{} during the stop: ending at once", util::SignalName(second));
    std::_Exit(1);
  }

  mutable std::mutex mu_;
  http::Server* server_ = nullptr;
  int signal_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int main() {
  // Before any thread starts, so that no thread but the stopper ever receives these signals.
  // The stopper's thread outlives main's objects, so main ends through _Exit from here on.
  const util::StopSignals stop_signals;
  Config cfg = loadConfig();
  Stopper stopper(stop_signals, cfg.ShutdownTimeout);
  // Colours in the request log only when standard output is a terminal, decided once.
  const bool colour = ::isatty(STDOUT_FILENO) == 1;
  geoserver::CurlGlobal curl;

  GeoServerConfig gs_cfg = loadGeoServerConfig();
  auto access = loadAccess(cfg);
  if (!access.ok()) {
    util::StdLog().Print(access.error().message());
    std::_Exit(1);
  }

  auto db = openDB(*util::Context::Background(), cfg.DatabaseURL);
  if (!db.ok()) {
    util::StdLog().Print(db.error().message());
    std::_Exit(1);
  }
  // The /ogc reads get a pool of their own only when READ_DATABASE_URL names another server.
  std::unique_ptr<pg::Pool> read_db;
  if (!cfg.ReadDatabaseURL.empty() && cfg.ReadDatabaseURL != cfg.DatabaseURL) {
    auto opened = openReadDB(*util::Context::Background(), cfg.ReadDatabaseURL);
    if (!opened.ok()) {
      util::StdLog().Print(opened.error().message());
      std::_Exit(1);
    }
    read_db = std::move(*opened);
  }
  geoserver::Client gs = gs_cfg.Client();

  metrics::Registry registry;
  App app{.DB = db->get(),
          .ReadDB = read_db.get(),
          .FailoverWait = cfg.FailoverWait,
          .SRID = cfg.DefaultSRID,
          .GS = &gs,
          .Access = std::move(*access),
          .Metrics = &registry,
          .MaxUnzippedBytes = cfg.MaxUnzippedBytes,
          .Stopping = &stopper.stopping(),
          .Tiles = loadTileSettings()};
  RouterOptions options;
  options.colour = colour;
  Router router = buildRouter(app, options);

  util::StdLog().Printf("listening on {}", cfg.HTTPAddr);
  auto server = http::Server::Listen(cfg.HTTPAddr, router, ServerOptionsFrom(cfg, router));
  if (!server.ok()) {
    util::StdLog().Print(server.error().message());
    std::_Exit(1);
  }
  stopper.Serve(**server);
  util::Status served = (*server)->Run();
  const int stop_signal = stopper.signal();
  if (!served.ok() || stop_signal == 0) {
    util::StdLog().Print(served.ok() ? "server stopped" : served.error().message());
    std::_Exit(1);
  }
  // Every request has ended, so no connection is on loan: the pool closes its connections.
  read_db.reset();
  db->reset();
  auto drained = (*server)->DrainCounts();
  util::StdLog().Printf("stopped on {} (requests finished: {}, cancelled: {})",
                        util::SignalName(stop_signal), drained.finished, drained.cancelled);
  // Threads of the server may still be winding down; nothing of theirs needs to outlive this.
  std::_Exit(0);
}
