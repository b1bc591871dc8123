/*
 * Serves the metrics registry as text and connects the database's own counts to it. The two
 * Register functions store collectors in the registry, each holding its own copy of the database
 * handle. A collector reads the current count whenever it is called, so no tally is kept here that
 * could drift from the database's.
 */
#include "handler/metrics.hpp"

namespace geodock::handler {

util::Handler Metrics(const metrics::Registry& registry) {
  return [&registry](util::Request&, util::Reply& reply) {
    std::string text = registry.Expose();
    reply.headers().Set("Content-Type", std::string(metrics::kContentType));
    reply.WriteHeader(200);
    reply.Write(text);
  };
}

void RegisterPoolMetrics(metrics::Registry& registry, store::Database db) {
  using metrics::Type;
  // The member pointer picks the count: with &ConnectionCounts::idle the collector emits
  // db.Connections().idle as one sample without labels. `db` and `field` are captured by value
  // because the collector outlives this call.
  auto gauge = [&](const char* name, const char* help, int64_t store::ConnectionCounts::*field) {
    registry.AddCollector(name, help, Type::kGauge, [db, field](const auto& emit) {
      emit({}, static_cast<double>(db.Connections().*field));
    });
  };
  gauge("geodock_db_connections_in_use", "Database connections on loan to requests.",
        &store::ConnectionCounts::in_use);
  gauge("geodock_db_connections_idle", "Open database connections waiting to be lent.",
        &store::ConnectionCounts::idle);
  gauge("geodock_db_connections_waiting", "Requests waiting for a database connection.",
        &store::ConnectionCounts::waiting);
  registry.AddCollector("geodock_db_errors_total",
                        "Errors the database server reported, by SQLSTATE class.", Type::kCounter,
                        [db](const metrics::Registry::Emit& emit) {
                          // One sample per class under the same metric name: four errors of class
                          // 23 emit the value 4 with the label class="23".
                          db.ForEachErrorClass([&](std::string_view sqlstate_class, uint64_t n) {
                            emit({{"class", std::string(sqlstate_class)}}, static_cast<double>(n));
                          });
                        });
}

void RegisterFailoverMetrics(metrics::Registry& registry, store::Database db) {
  // Tested once, at registration: without a failover wait the three series are absent rather than
  // zero.
  if (!db.Failovers()) return;
  using metrics::Type;
  auto counter = [&](const char* name, const char* help, auto field) {
    registry.AddCollector(name, help, Type::kCounter, [db, field](const auto& emit) {
      // Failovers() is optional on each call, so an empty one reads as zero counts. `field` is
      // auto so that the member's type may vary; the cast makes a double of it.
      emit({}, static_cast<double>(db.Failovers().value_or(store::FailoverCounts{}).*field));
    });
  };
  counter("geodock_db_failovers_total",
          "Times the database went from answering to gone (connection lost or read-only).",
          &store::FailoverCounts::failovers);
  counter("geodock_db_requests_repeated_total",
          "Requests run again from their start after losing the database.",
          &store::FailoverCounts::repeated);
  counter("geodock_db_failover_wait_seconds_total",
          "Time requests spent waiting for a primary after losing the database.",
          &store::FailoverCounts::waited_seconds);
}

}  // namespace geodock::handler
