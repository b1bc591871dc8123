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
#include "handler/ogc_edit.hpp"
#include "handler/ogc_tiles.hpp"
#include "handler/ogc_vocabulary.hpp"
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

// How a route answers, which decides where the request is served and whether the route exists.
enum class Answers {
  kAtOnce,        // from memory alone: served at once on the I/O thread that read it
  kWithRegistry,  // from the metrics registry: on a worker, and only when App has a registry
  kWithDatabase   // from the database: on a worker, and only when App has a database
};

struct Route {
  const char* method;
  const char* pattern;
  Guard guard;
  Answers answers;
  // Makes the route's handler; called once per route, and only when what it answers with exists.
  std::function<util::Handler()> make;
};

// Every route, in order of registration (the order in which they are tried, and in which 405
// answers name their methods). The read interface (/ogc) serves the database's layers, so all of
// it exists only with a database; the console is one page and its assets, built into the binary.
std::vector<Route> RouteTable(const App& app, const std::optional<store::Database>& db,
                              const std::shared_ptr<handler::UploadReporter>& uploads) {
  namespace h = handler;
  namespace ogc = handler::ogc;
  using enum Guard;
  using enum Answers;
  // The handlers; those that take `db` are made only when there is one.
  auto health = [] { return util::Handler(Health); };
  auto scrape = [&] { return h::Metrics(*app.Metrics); };
  auto ready = [&] { return h::Readiness(*db, app.Stopping); };
  auto create = [&] { return h::CreateLayer(*db, app.SRID, app.GS); };
  auto drop = [&] { return h::DeleteLayer(*db, app.GS); };
  auto upload = [&] {
    h::FileUploadLimits files;
    files.max_unzipped_bytes = app.MaxUnzippedBytes;
    return h::UpsertFeatureCollection(*db, app.SRID, app.GS, uploads, files);
  };
  auto put = [&] { return h::UpsertOneFeature(*db, app.SRID, app.GS); };
  auto remove = [&] { return h::DeleteFeature(*db); };
  auto collections = [&] { return ogc::Collections(db->Reads()); };
  auto collection = [&] { return ogc::Collection(db->Reads()); };
  auto schema = [&] { return ogc::Schema(db->Reads()); };
  auto items = [&] { return ogc::Items(db->Reads()); };
  auto item = [&] { return ogc::Item(db->Reads()); };
  // The edits of /ogc items, and the methods their paths allow.
  auto create_items = [&] { return ogc::CreateItems(*db, app.SRID, app.GS, uploads); };
  auto replace_item = [&] { return ogc::ReplaceItem(*db, app.SRID, app.GS); };
  auto update_item = [&] { return ogc::UpdateItem(*db, app.SRID, app.GS); };
  auto delete_item = [&] { return ogc::DeleteItem(*db); };
  auto items_allow = [] { return ogc::AllowedMethods(ogc::kAllowItems); };
  auto item_allow = [] { return ogc::AllowedMethods(ogc::kAllowItem); };
  auto queryables = [&] { return ogc::Queryables(db->Reads()); };
  auto console = [] { return h::ConsoleAssets(h::BuiltInConsoleAssets()); };
  // Vector tiles.
  auto tilesets = [&] { return ogc::Tilesets(db->Reads()); };
  auto tileset = [&] { return ogc::Tileset(db->Reads()); };
  auto tile = [&] { return ogc::Tile(db->Reads(), app.Tiles); };
  // clang-format off
  return {
    // method   pattern                                guard   answers        handler
    {"GET",    "/healthz",                            kOpen,  kAtOnce,       health},
    {"GET",    "/metrics",                            kRead,  kWithRegistry, scrape},
    {"GET",    "/readyz",                             kOpen,  kWithDatabase, ready},
    {"POST",   "/layers/{layer}",                     kWrite, kWithDatabase, create},
    {"DELETE", "/layers/{layer}",                     kWrite, kWithDatabase, drop},
    {"POST",   "/layers/{layer}/",                    kWrite, kWithDatabase, create},
    {"DELETE", "/layers/{layer}/",                    kWrite, kWithDatabase, drop},
    {"POST",   "/layers/{layer}/features",            kWrite, kWithDatabase, upload},
    {"PUT",    "/layers/{layer}/features/{id}",       kWrite, kWithDatabase, put},
    {"DELETE", "/layers/{layer}/features/{id}",       kWrite, kWithDatabase, remove},
    {"GET",    "/ogc",                                kRead,  kWithDatabase, ogc::Landing},
    {"GET",    "/ogc/",                               kRead,  kWithDatabase, ogc::Landing},
    {"GET",    "/ogc/conformance",                    kRead,  kWithDatabase, ogc::Conformance},
    {"GET",    "/ogc/api",                            kRead,  kWithDatabase, ogc::APIDocument},
    {"GET",    "/ogc/collections",                    kRead,  kWithDatabase, collections},
    {"GET",    "/ogc/collections/{layer}",            kRead,  kWithDatabase, collection},
    {"GET",    "/ogc/collections/{layer}/schema",     kRead,  kWithDatabase, schema},
    {"GET",    "/ogc/collections/{layer}/items",      kRead,  kWithDatabase, items},
    {"GET",    "/ogc/collections/{layer}/items/{id}", kRead,  kWithDatabase, item},
    {"POST",    "/ogc/collections/{layer}/items",      kWrite, kWithDatabase, create_items},
    {"OPTIONS", "/ogc/collections/{layer}/items",      kRead,  kWithDatabase, items_allow},
    {"PUT",     "/ogc/collections/{layer}/items/{id}", kWrite, kWithDatabase, replace_item},
    {"PATCH",   "/ogc/collections/{layer}/items/{id}", kWrite, kWithDatabase, update_item},
    {"DELETE",  "/ogc/collections/{layer}/items/{id}", kWrite, kWithDatabase, delete_item},
    {"OPTIONS", "/ogc/collections/{layer}/items/{id}", kRead,  kWithDatabase, item_allow},
    {"GET",    "/ogc/collections/{layer}/queryables", kRead,  kWithDatabase, queryables},
    // vector tiles
    {"GET",    "/ogc/tileMatrixSets",                                   kRead, kWithDatabase, ogc::TileMatrixSets},
    {"GET",    "/ogc/tileMatrixSets/{tileMatrixSetId}",                 kRead, kWithDatabase, ogc::TileMatrixSet},
    {"GET",    "/ogc/collections/{layer}/tiles",                        kRead, kWithDatabase, tilesets},
    {"GET",    "/ogc/collections/{layer}/tiles/{tileMatrixSetId}",      kRead, kWithDatabase, tileset},
    {"GET",    "/ogc/collections/{layer}/tiles/{tileMatrixSetId}/{tileMatrix}/{tileRow}/{tileCol}",
                                                                        kRead, kWithDatabase, tile},
    {"GET",    "/console",                            kOpen,  kAtOnce,       h::ConsoleRedirect},
    {"GET",    "/console/",                           kOpen,  kAtOnce,       console},
    {"GET",    "/console/{asset}",                    kOpen,  kAtOnce,       console},
    {"GET",    "/console/{folder}/{asset}",           kOpen,  kAtOnce,       console},
    {"HEAD",   "/console",                            kOpen,  kAtOnce,       h::ConsoleRedirect},
    {"HEAD",   "/console/",                           kOpen,  kAtOnce,       console},
    {"HEAD",   "/console/{asset}",                    kOpen,  kAtOnce,       console},
    {"HEAD",   "/console/{folder}/{asset}",           kOpen,  kAtOnce,       console},
  };
  // clang-format on
}

}  // namespace

Router buildRouter(const App& app, RouterOptions options) {
  std::optional<store::Database> db;
  if (app.DB) {
    // Writes wait out a failover of the database; /ogc reads may go to a standby.
    db.emplace(store::Database::WithFailover(*app.DB, app.ReadDB ? *app.ReadDB : *app.DB,
                                             {.wait = app.FailoverWait, .stopping = app.Stopping}));
  }
  // The upload series, and the pool's read from its own counts, exist with a registry only.
  handler::UploadReporting reporting;
  if (app.Metrics) {
    reporting.counters = handler::UploadCounters::Register(*app.Metrics);
    if (db) handler::RegisterPoolMetrics(*app.Metrics, *db);
    if (db) handler::RegisterFailoverMetrics(*app.Metrics, *db);
  }
  // The routes that take collections share one reporter, and so one progress ticker.
  std::shared_ptr<handler::UploadReporter> uploads;
  if (db) uploads = std::make_shared<handler::UploadReporter>(reporting);

  auto mux = std::make_shared<http::Mux>();
  for (auto& route : RouteTable(app, db, uploads)) {
    if ((route.answers == Answers::kWithDatabase && !db) ||
        (route.answers == Answers::kWithRegistry && !app.Metrics)) {
      continue;
    }
    util::Handler serve = route.make();
    if (route.guard == Guard::kRead) serve = handler::RequireRead(app.Access, std::move(serve));
    if (route.guard == Guard::kWrite) serve = handler::RequireWrite(app.Access, std::move(serve));
    // Only a route that answers from memory may keep an I/O thread; all others wait on a worker.
    auto thread =
        route.answers == Answers::kAtOnce ? http::Mux::Thread::kAtOnce : http::Mux::Thread::kWorker;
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
