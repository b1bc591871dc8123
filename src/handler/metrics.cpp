#include "handler/metrics.hpp"

#include "pg/pool.hpp"

namespace geodock::handler {

util::Handler Metrics(const metrics::Registry& registry) {
  return [&registry](util::Request&, util::Reply& reply) {
    std::string text = registry.Expose();
    reply.headers().Set("Content-Type", std::string(metrics::kContentType));
    reply.WriteHeader(200);
    reply.Write(text);
  };
}

void RegisterPoolMetrics(metrics::Registry& registry, const pg::Pool& db) {
  using metrics::Type;
  auto gauge = [&](const char* name, const char* help, int64_t pg::PoolCounts::*field) {
    registry.AddCollector(name, help, Type::kGauge, [&db, field](const auto& emit) {
      emit({}, static_cast<double>(db.Counts().*field));
    });
  };
  gauge("geodock_db_connections_in_use", "Database connections on loan to requests.",
        &pg::PoolCounts::in_use);
  gauge("geodock_db_connections_idle", "Open database connections waiting to be lent.",
        &pg::PoolCounts::idle);
  gauge("geodock_db_connections_waiting", "Requests waiting for a database connection.",
        &pg::PoolCounts::waiting);
  registry.AddCollector("geodock_db_errors_total",
                        "Errors the database server reported, by SQLSTATE class.", Type::kCounter,
                        [&db](const metrics::Registry::Emit& emit) {
                          db.Errors().ForEach([&](std::string_view sqlstate_class, uint64_t n) {
                            emit({{"class", std::string(sqlstate_class)}}, static_cast<double>(n));
                          });
                        });
}

}  // namespace geodock::handler
