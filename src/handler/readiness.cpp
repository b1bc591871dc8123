/*
 * Answers the readiness probe from the stopping flag first and then a ping of the primary
 * database, turning either failure into a 503 with its reason.
 */
#include "handler/readiness.hpp"

#include "handler/reply.hpp"

namespace geodock::handler {
namespace {

void NotReady(util::Reply& reply, std::string reason) {
  JSON(reply, 503, json::Map{{"ok", false}, {"error", std::move(reason)}});
}

}  // namespace

util::Handler Readiness(store::Database db, const std::atomic<bool>* stopping) {
  return [db, stopping](util::Request& req, util::Reply& reply) {
    // Checked before the ping, so a stopping instance answers without waiting on the database.
    if (stopping != nullptr && stopping->load()) return NotReady(reply, "stopping");
    auto ctx = util::Context::WithDeadline(req.ctx, util::Context::Clock::now() + kReadinessPing);
    if (auto st = db.PingPrimary(*ctx); !st.ok()) return NotReady(reply, st.error().message());
    JSON(reply, 200, json::Map{{"ok", true}});
  };
}

}  // namespace geodock::handler
