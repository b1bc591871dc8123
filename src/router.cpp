#include "router.hpp"

#include <unistd.h>

#include <memory>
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
#include "util/fd.hpp"

namespace geodock {
namespace {

void Health(util::Request&, util::Reply& reply) {
  handler::JSON(reply, 200, json::Map{{"ok", true}});
}

struct Route {
  const char* method;
  const char* pattern;
  util::Handler handler;
};

// The read routes: every route of the feature read interface, in one list, so that one check
// can guard them all.
std::vector<Route> ReadRoutes(pg::Pool& db) {
  namespace ogc = handler::ogc;
  return {
      {"GET", "/ogc", ogc::Landing()},
      {"GET", "/ogc/", ogc::Landing()},
      {"GET", "/ogc/conformance", ogc::Conformance()},
      {"GET", "/ogc/api", ogc::APIDocument()},
      {"GET", "/ogc/collections", ogc::Collections(db)},
      {"GET", "/ogc/collections/{layer}", ogc::Collection(db)},
      {"GET", "/ogc/collections/{layer}/schema", ogc::Schema(db)},
      {"GET", "/ogc/collections/{layer}/items", ogc::Items(db)},
      {"GET", "/ogc/collections/{layer}/items/{id}", ogc::Item(db)},
  };
}

}  // namespace

bool AnswersAtOnce(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "GET" && path == "/healthz") return true;
  return (method == "GET" || method == "HEAD") &&
         (path == "/console" || path.starts_with("/console/"));
}

http::Handler buildRouter(const App& app, RouterOptions options) {
  // The upload series, and the pool's read from its own counts, exist with a registry only.
  handler::UploadReporting uploads;
  if (app.Metrics) {
    uploads.counters = handler::UploadCounters::Register(*app.Metrics);
    if (app.DB) handler::RegisterPoolMetrics(*app.Metrics, *app.DB);
  }

  // Route table, in order of registration. Each route gets its own handler instance.
  auto mux = std::make_shared<http::Mux>();
  mux->Handle("GET", "/healthz", Health);
  if (app.Metrics) {
    mux->Handle("GET", "/metrics",
                handler::RequireRead(app.Access, handler::Metrics(*app.Metrics)));
  }
  if (app.DB) {
    pg::Pool& db = *app.DB;
    mux->Handle("GET", "/readyz", handler::Readiness(db, app.Stopping));
    // Every route that changes data needs the write token when one is set. The guard sits
    // inside the route, so 404 and 405 answer before it.
    auto write = [&app](util::Handler route) {
      return handler::RequireWrite(app.Access, std::move(route));
    };
    mux->Handle("POST", "/layers/{layer}", write(handler::CreateLayer(db, app.SRID, app.GS)));
    mux->Handle("DELETE", "/layers/{layer}", write(handler::DeleteLayer(db, app.GS)));
    mux->Handle("POST", "/layers/{layer}/", write(handler::CreateLayer(db, app.SRID, app.GS)));
    mux->Handle("DELETE", "/layers/{layer}/", write(handler::DeleteLayer(db, app.GS)));
    mux->Handle("POST", "/layers/{layer}/features",
                write(handler::UpsertFeatureCollection(db, app.SRID, app.GS, uploads)));
    mux->Handle("PUT", "/layers/{layer}/features/{id}",
                write(handler::UpsertOneFeature(db, app.SRID, app.GS)));
    mux->Handle("DELETE", "/layers/{layer}/features/{id}", write(handler::DeleteFeature(db)));
    // The read routes need the read (or the write) token when one is set.
    for (auto& route : ReadRoutes(db)) {
      mux->Handle(route.method, route.pattern,
                  handler::RequireRead(app.Access, std::move(route.handler)));
    }
  }
  // The web console: one page and its assets, built into the binary.
  for (std::string method : {"GET", "HEAD"}) {
    mux->Handle(method, "/console", handler::ConsoleRedirect());
    for (std::string pattern : {"/console/", "/console/{asset}", "/console/{folder}/{asset}"}) {
      mux->Handle(method, pattern, handler::ConsoleAssets(handler::BuiltInConsoleAssets()));
    }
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
  return [chain, logger, request_metrics](util::Request& req, util::Reply& reply) {
    chain(req, reply);
  };
}

}  // namespace geodock
