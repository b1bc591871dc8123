// Database: how the handlers reach PostgreSQL — the handle every store function takes, and what
// readiness and the metrics need of the pool (a ping, its counts). The router makes one from the
// pools of App::DB and App::ReadDB with the failover wait; handlers keep copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "store/failover.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::pg {
class Pool;
}

namespace geodock::store {

// The pool's connections at one moment.
struct ConnectionCounts {
  int64_t in_use = 0;   // on loan
  int64_t idle = 0;     // open and waiting to be lent
  int64_t waiting = 0;  // requests waiting for a connection
};

// A cheap copyable handle on the pool, which outlives every copy. Made implicitly from a pool
// so that the store's own code and its tests, which hold the pool, call store functions as they
// are.
class Database {
 public:
  Database(pg::Pool& pool) : pool_(&pool), read_pool_(&pool) {}  // NOLINT

  // The service's handle: writes on `pool`, run again through a failover wait of `settings`;
  // reads that may lag behind the writes (served by a standby) on `read_pool`, which may be
  // `pool` itself. Both pools outlive every copy.
  static Database WithFailover(pg::Pool& pool, pg::Pool& read_pool,
                               const FailoverSettings& settings);

  // A handle for reads that may be served by a standby (the /ogc reads, tiles): a reader may
  // miss the latest writes by the replication lag. Its writes are never repeated.
  Database Reads() const { return Database(*read_pool_); }

  // Runs `attempt`, a write that is harmless to repeat from its start, through the failover
  // wait (see Failover::Run; `on_repeat` hears of each repeat). Without one it runs once.
  util::Status Repeating(const std::shared_ptr<util::Context>& ctx,
                         const Failover::Attempt& attempt,
                         const std::function<void(const util::Error&)>& on_repeat = {}) const;

  // Like Ping, and fails with "database is read-only" (SQLSTATE 25006) unless the server takes
  // writes; a read-only server's connection is closed, so the next one looks for the primary.
  util::Status PingPrimary(const util::Context& ctx) const;

  // The failover counts; nullopt for a handle without a failover wait.
  std::optional<FailoverCounts> Failovers() const;

  // Runs SELECT 1 on a pooled connection. Fails with the context's error (waiting for a
  // connection or for the answer) or the server's.
  util::Status Ping(const util::Context& ctx) const;

  // The counts as they stand, read without the pool's lock (for reports while it is busy).
  ConnectionCounts Connections() const;

  // Calls `fn` with each SQLSTATE class the server has reported on any connection of the pool
  // ("23", "40", ...) and how often, in order of the class text.
  void ForEachErrorClass(
      const std::function<void(std::string_view sqlstate_class, uint64_t n)>& fn) const;

  // The pool itself, for the store's own code.
  pg::Pool& pool() const { return *pool_; }

 private:
  pg::Pool* pool_;
  pg::Pool* read_pool_;
  std::shared_ptr<Failover> failover_;  // null: writes run once
};

}  // namespace geodock::store
