// GET /readyz: whether this instance should receive traffic. buildRouter registers it; it is open
// to every client, like /healthz.
#pragma once

#include <atomic>
#include <chrono>

#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock::handler {

// How long a pooled connection may take to answer the ping.
inline constexpr std::chrono::seconds kReadinessPing{1};

// 200 {"ok":true} when a pooled connection answers a ping within kReadinessPing and its server
// takes writes (a primary); otherwise 503 {"error":<reason>,"ok":false}, the reason being the
// ping's error ("database is read-only" for a standby or a read-only server) or "stopping" once
// `stopping` (when given) has turned true.
util::Handler Readiness(store::Database db, const std::atomic<bool>* stopping);

}  // namespace geodock::handler
