// Database: how the handlers reach PostgreSQL — the handle every store function takes, and what
// readiness and the metrics need of the pool (a ping, its counts). The router makes one from the
// pool of App::DB; handlers keep copies.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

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
  Database(pg::Pool& pool) : pool_(&pool) {}  // NOLINT(google-explicit-constructor)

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
};

}  // namespace geodock::store
