// GET /metrics: the registry in the text exposition format; and the database pool's series and
// the failover counts, read from their own counts at each scrape. buildRouter registers them.
#pragma once

#include "metrics/registry.hpp"
#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock::handler {

// Answers 200 with registry.Expose(); `registry` outlives the handler.
util::Handler Metrics(const metrics::Registry& registry);

// Registers geodock_db_connections_in_use, _idle and _waiting and geodock_db_errors_total (by
// SQLSTATE class) for the pool behind `db`, which outlives `registry`'s scrapes.
void RegisterPoolMetrics(metrics::Registry& registry, store::Database db);

// Registers geodock_db_failovers_total, geodock_db_requests_repeated_total and
// geodock_db_failover_wait_seconds_total for the failover wait of `db` (nothing without one).
void RegisterFailoverMetrics(metrics::Registry& registry, store::Database db);

}  // namespace geodock::handler
