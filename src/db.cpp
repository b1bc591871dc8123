#include "db.hpp"

#include "store/layer_versions.hpp"

namespace geodock {

namespace {

pg::PoolSettings ServiceSettings() {
  pg::PoolSettings settings;
  settings.max_conns = 10;
  settings.min_conns = 1;
  settings.max_lifetime = std::chrono::minutes(5);
  return settings;
}

}  // namespace

util::Result<std::unique_ptr<pg::Pool>> openReadDB(const util::Context& ctx,
                                                   std::string_view conninfo) {
  return pg::Pool::Open(ctx, conninfo, ServiceSettings());
}

util::Result<std::unique_ptr<pg::Pool>> openDB(const util::Context& ctx,
                                               std::string_view conninfo) {
  auto pool = pg::Pool::Open(ctx, conninfo, ServiceSettings());
  if (!pool.ok()) return pool;
  // Without the privilege to create it, PostGIS may still be installed already; requests that
  // need it fail on their own when it is missing.
  (void)(*pool)->Exec(ctx, "CREATE EXTENSION IF NOT EXISTS postgis;");
  // Likewise the layer versions: a role that may not create them finds them made by one that
  // may; without them, writes fail with the server's error naming the table.
  (void)store::EnsureLayerVersions(ctx, **pool);
  return pool;
}

}  // namespace geodock
