/*
 * Forwards each call to the pool the handle points at. Only writes sent through Repeating take
 * another path, the failover wait that WithFailover attaches and that copies of the handle share.
 */
#include "store/database.hpp"

#include "pg/pool.hpp"

namespace geodock::store {

Database Database::WithFailover(pg::Pool& pool, pg::Pool& read_pool,
                                const FailoverSettings& settings) {
  Database db(pool);
  db.read_pool_ = &read_pool;
  // Both callbacks capture `pool` itself, not this handle, so they stay valid as the handle is
  // copied. They act on the write pool alone.
  db.failover_ = std::make_shared<Failover>(
      settings, [&pool] { pool.DropIdle(); },
      [&pool](const util::Context& ctx) { return pool.PingWritable(ctx); });
  return db;
}

util::Status Database::Repeating(const std::shared_ptr<util::Context>& ctx,
                                 const Failover::Attempt& attempt,
                                 const std::function<void(const util::Error&)>& on_repeat) const {
  // Without a failover wait the attempt's own status is returned and `on_repeat` is not called.
  if (!failover_) return attempt();
  return failover_->Run(ctx, attempt, on_repeat);
}

util::Status Database::PingPrimary(const util::Context& ctx) const {
  return pool_->PingWritable(ctx);
}

std::optional<FailoverCounts> Database::Failovers() const {
  if (!failover_) return std::nullopt;
  return failover_->Counts();
}

util::Status Database::Ping(const util::Context& ctx) const { return pool_->Ping(ctx); }

ConnectionCounts Database::Connections() const {
  pg::PoolCounts counts = pool_->Counts();
  return {.in_use = counts.in_use, .idle = counts.idle, .waiting = counts.waiting};
}

void Database::ForEachErrorClass(
    const std::function<void(std::string_view sqlstate_class, uint64_t n)>& fn) const {
  pool_->Errors().ForEach(fn);
}

}  // namespace geodock::store
