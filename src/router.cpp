#include "router.hpp"

#include <unistd.h>

#include <memory>

#include "handler/console.hpp"
#include "handler/features.hpp"
#include "handler/layers.hpp"
#include "handler/reply.hpp"
#include "http/middleware.hpp"
#include "http/mux.hpp"

namespace geodock {
namespace {

void WriteRaw(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Health(util::Request&, util::Reply& reply) {
  handler::JSON(reply, 200, json::Map{{"ok", true}});
}

}  // namespace

http::Handler buildRouter(const App& app, RouterOptions options) {
  // Route table, in order of registration. Each route gets its own handler instance.
  auto mux = std::make_shared<http::Mux>();
  mux->Handle("GET", "/healthz", Health);
  if (app.DB) {
    pg::Pool& db = *app.DB;
    mux->Handle("POST", "/layers/{layer}", handler::CreateLayer(db, app.SRID, app.GS));
    mux->Handle("DELETE", "/layers/{layer}", handler::DeleteLayer(db, app.GS));
    mux->Handle("POST", "/layers/{layer}/", handler::CreateLayer(db, app.SRID, app.GS));
    mux->Handle("DELETE", "/layers/{layer}/", handler::DeleteLayer(db, app.GS));
    mux->Handle("POST", "/layers/{layer}/features",
                handler::UpsertFeatureCollection(db, app.SRID, app.GS));
    mux->Handle("PUT", "/layers/{layer}/features/{id}",
                handler::UpsertOneFeature(db, app.SRID, app.GS));
    mux->Handle("DELETE", "/layers/{layer}/features/{id}", handler::DeleteFeature(db));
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
                                     : [](std::string_view t) { WriteRaw(STDERR_FILENO, t); };

  // The chain, outermost first:
  //  1. the client address from proxy headers, so every later stage and the log see it;
  //  2. recovery, so a failing handler answers 500 and the process goes on;
  //  3. the deadline that cancels database work of a request after 25 minutes;
  //  4. the request log, innermost, so it shows the status the handler wrote.
  http::Handler chain = http::Chain(
      {
          http::ClientAddress(),
          http::Recoverer(report),
          http::Deadline(options.deadline),
          http::RequestLog(*logger),
      },
      [mux](util::Request& req, util::Reply& reply) { mux->Serve(req, reply); });
  return [chain, logger](util::Request& req, util::Reply& reply) { chain(req, reply); };
}

}  // namespace geodock
