#include "router.hpp"

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "handler/access.hpp"
#include "handler/console.hpp"
#include "handler/features.hpp"
#include "handler/layers.hpp"
#include "handler/metrics.hpp"
#include "handler/ogc.hpp"
#include "handler/readiness.hpp"
#include "handler/reply.hpp"
#include "handler/request_metrics.hpp"
#include "handler/upload_report.hpp"
#include "http/middleware.hpp"
#include "http/mux.hpp"
#include "store/database.hpp"
#include "util/fd.hpp"

namespace geodock {
namespace {

void Health(util::Request&, util::Reply& reply) {
  handler::JSON(reply, 200, json::Map{{"ok", true}});
}

// Who may call a route when tokens are set. The guard sits inside the route, so 404 and 405
// answer before it.
enum class Guard {
  kOpen,
  kRead,  // the read (or the write) token
  kWrite  // the write token: every route that changes data
};

// What a route answers from. It decides where the request is served and whether the route
// exists: one that answers from memory alone is served at once on the I/O thread; one that needs
// the metrics registry or the database waits on a worker and exists only when App has that.
enum class Needs { kMemory, kRegistry, kDatabase };

struct Route {
  const char* method;
  const char* pattern;
  Guard guard;
  Needs needs;
  // Makes the route's handler, called once per route and only when what `needs` names exists.
  std::function<util::Handler()> make;
};

// Every route, in order of registration (the order in which they are tried, and in which 405
// answers name their methods).
std::vector<Route> RouteTable(const App& app, const std::optional<store::Database>& db,
                              const handler::UploadReporting& uploads) {
  namespace h = handler;
  namespace ogc = handler::ogc;
  using enum Guard;
  using enum Needs;
  auto console = [] { return h::ConsoleAssets(h::BuiltInConsoleAssets()); };
  return {
      // method  pattern                                guard   needs      handler
      {"GET", "/healthz", kOpen, kMemory, [] { return util::Handler(Health); }},
      {"GET", "/metrics", kRead, kRegistry, [&] { return h::Metrics(*app.Metrics); }},
      {"GET", "/readyz", kOpen, kDatabase, [&] { return h::Readiness(*db, app.Stopping); }},
      // The layer and feature routes.
      {"POST", "/layers/{layer}", kWrite, kDatabase,
       [&] { return h::CreateLayer(*db, app.SRID, app.GS); }},
      {"DELETE", "/layers/{layer}", kWrite, kDatabase, [&] { return h::DeleteLayer(*db, app.GS); }},
      {"POST", "/layers/{layer}/", kWrite, kDatabase,
       [&] { return h::CreateLayer(*db, app.SRID, app.GS); }},
      {"DELETE", "/layers/{layer}/", kWrite, kDatabase,
       [&] { return h::DeleteLayer(*db, app.GS); }},
      {"POST", "/layers/{layer}/features", kWrite, kDatabase,
       [&] { return h::UpsertFeatureCollection(*db, app.SRID, app.GS, uploads); }},
      {"PUT", "/layers/{layer}/features/{id}", kWrite, kDatabase,
       [&] { return h::UpsertOneFeature(*db, app.SRID, app.GS); }},
      {"DELETE", "/layers/{layer}/features/{id}", kWrite, kDatabase,
       [&] { return h::DeleteFeature(*db); }},
      // The feature read interface: it serves the database's layers, so it exists with one.
      {"GET", "/ogc", kRead, kDatabase, [] { return ogc::Landing(); }},
      {"GET", "/ogc/", kRead, kDatabase, [] { return ogc::Landing(); }},
      {"GET", "/ogc/conformance", kRead, kDatabase, [] { return ogc::Conformance(); }},
      {"GET", "/ogc/api", kRead, kDatabase, [] { return ogc::APIDocument(); }},
      {"GET", "/ogc/collections", kRead, kDatabase, [&] { return ogc::Collections(*db); }},
      {"GET", "/ogc/collections/{layer}", kRead, kDatabase, [&] { return ogc::Collection(*db); }},
      {"GET", "/ogc/collections/{layer}/schema", kRead, kDatabase,
       [&] { return ogc::Schema(*db); }},
      {"GET", "/ogc/collections/{layer}/items", kRead, kDatabase, [&] { return ogc::Items(*db); }},
      {"GET", "/ogc/collections/{layer}/items/{id}", kRead, kDatabase,
       [&] { return ogc::Item(*db); }},
      // The web console: one page and its assets, built into the binary.
      {"GET", "/console", kOpen, kMemory, h::ConsoleRedirect},
      {"GET", "/console/", kOpen, kMemory, console},
      {"GET", "/console/{asset}", kOpen, kMemory, console},
      {"GET", "/console/{folder}/{asset}", kOpen, kMemory, console},
      {"HEAD", "/console", kOpen, kMemory, h::ConsoleRedirect},
      {"HEAD", "/console/", kOpen, kMemory, console},
      {"HEAD", "/console/{asset}", kOpen, kMemory, console},
      {"HEAD", "/console/{folder}/{asset}", kOpen, kMemory, console},
  };
}

}  // namespace

Router buildRouter(const App& app, RouterOptions options) {
  std::optional<store::Database> db;
  if (app.DB) db.emplace(*app.DB);
  // The upload series, and the pool's read from its own counts, exist with a registry only.
  handler::UploadReporting uploads;
  if (app.Metrics) {
    uploads.counters = handler::UploadCounters::Register(*app.Metrics);
    if (db) handler::RegisterPoolMetrics(*app.Metrics, *db);
  }

  auto mux = std::make_shared<http::Mux>();
  for (auto& route : RouteTable(app, db, uploads)) {
    if ((route.needs == Needs::kDatabase && !db) ||
        (route.needs == Needs::kRegistry && !app.Metrics)) {
      continue;
    }
    util::Handler serve = route.make();
    if (route.guard == Guard::kRead) serve = handler::RequireRead(app.Access, std::move(serve));
    if (route.guard == Guard::kWrite) serve = handler::RequireWrite(app.Access, std::move(serve));
    auto thread =
        route.needs == Needs::kMemory ? http::Mux::Thread::kAtOnce : http::Mux::Thread::kWorker;
    mux->Handle(route.method, route.pattern, std::move(serve), thread);
  }

  static util::Logger stdout_log(STDOUT_FILENO);
  util::Logger& request_log = options.request_log ? *options.request_log : stdout_log;
  auto logger = std::make_shared<http::RequestLogger>(request_log, options.colour);
  auto report = options.panic_report ? options.panic_report
                                     : [](std::string_view t) { util::WriteAll(STDERR_FILENO, t); };

  // Request series for every route of the table above (built once the table is complete).
  std::shared_ptr<handler::RequestMetrics> request_metrics;
  if (app.Metrics) {
    request_metrics = std::make_shared<handler::RequestMetrics>(*app.Metrics, mux->Routes());
  }

  // The chain, outermost first:
  //  1. the client address from proxy headers, so every later stage and the log see it;
  //  2. the request metrics (with a registry), outside recovery and the deadline so that they
  //     count the 500 and 504 those write;
  //  3. recovery, so a failing handler answers 500 and the process goes on;
  //  4. the deadline that cancels database work of a request after 25 minutes;
  //  5. the request log, innermost, so it shows the status the handler wrote.
  http::Handler chain = http::Chain(
      {
          http::ClientAddress(),
          handler::CountRequests(request_metrics.get()),
          http::Recoverer(report),
          http::Deadline(options.deadline),
          http::RequestLog(*logger),
      },
      [mux](util::Request& req, util::Reply& reply) { mux->Serve(req, reply); });
  auto serve = [chain, logger, request_metrics](util::Request& req, util::Reply& reply) {
    chain(req, reply);
  };
  return Router(std::move(serve), std::move(mux));
}

}  // namespace geodock
