// The connection pool of the process: at most 10 connections, at least 1 kept open, each
// replaced once it is five minutes old. Opened once at start-up and shared by every request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pg/conn.hpp"
#include "pg/conninfo.hpp"
#include "pg/error_counts.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::pg {

class Pool;

// A connection on loan from a pool. It goes back when the loan ends; a broken or dirty
// connection (transaction open, results pending, pipeline mode) is closed instead.
class PooledConn {
 public:
  PooledConn(PooledConn&& other) noexcept;
  PooledConn& operator=(PooledConn&& other) noexcept;
  PooledConn(const PooledConn&) = delete;
  ~PooledConn();

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

 private:
  friend class Pool;
  PooledConn(Pool* pool, std::unique_ptr<Conn> conn);
  void GiveBack();

  Pool* pool_;
  std::unique_ptr<Conn> conn_;
};

// The pool's connections at one moment, read without its lock.
struct PoolCounts {
  int64_t in_use = 0;   // on loan
  int64_t idle = 0;     // open and waiting to be lent
  int64_t waiting = 0;  // callers of Acquire waiting for a connection
};

struct PoolSettings {
  size_t max_conns = 10;
  size_t min_conns = 1;
  std::chrono::steady_clock::duration max_lifetime = std::chrono::minutes(5);
  std::chrono::steady_clock::duration max_idle = std::chrono::minutes(30);
  // How often idle connections are checked for age and the minimum is restored.
  std::chrono::steady_clock::duration maintenance_period = std::chrono::minutes(1);
};

class Pool {
 public:
  // Parses `conninfo` (URL or key=value; pool_* parameters are accepted and ignored, the pool
  // sizes are `settings`), opens the first connection and pings it. Fails with the parse error,
  // the connection error or the ping's error.
  static util::Result<std::unique_ptr<Pool>> Open(const util::Context& ctx,
                                                  std::string_view conninfo,
                                                  const PoolSettings& settings = PoolSettings());
  // Every loan must have ended.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends an idle connection, opens a new one below the limit, or waits for one to come back
  // until the context ends (then fails with the context's error).
  util::Result<PooledConn> Acquire(const util::Context& ctx);

  // One statement on a borrowed connection; see Conn for the contracts.
  util::Status Exec(const util::Context& ctx, std::string_view sql);
  util::Status Exec(const util::Context& ctx, std::string_view sql, const Params& params);
  util::Result<std::optional<std::string>> QueryOne(const util::Context& ctx, std::string_view sql,
                                                    const Params& params);
  // Runs SELECT 1 on a borrowed connection.
  util::Status Ping(const util::Context& ctx);
  // Asks a borrowed connection whether its server takes writes (not in recovery, not read-only
  // by default). Fails with the connection's or the server's error, or with "database is
  // read-only" (SQLSTATE 25006) after discarding that connection, so that the next one is opened
  // anew and libpq can find the primary among the hosts of the connection text.
  util::Status PingWritable(const util::Context& ctx);
  // Closes every idle connection: after the server went away they lead to a dead or demoted
  // server, and new ones find the current primary. Loans are unaffected.
  void DropIdle();

  // Open connections, counting loans and connections being opened; and idle ones.
  size_t Size() const;
  size_t IdleSize() const;

  // The counts as they stand, without taking the pool's lock (for reports while it is busy).
  PoolCounts Counts() const;
  // Server errors of every connection of the pool, by SQLSTATE class.
  const ErrorCounts& Errors() const { return errors_; }

 private:
  friend class PooledConn;
  struct Idle {
    std::unique_ptr<Conn> conn;
    std::chrono::steady_clock::time_point since;
  };
  // One caller of Acquire waiting for a connection, or for a free slot (conn stays null).
  struct Waiter {
    int wake_fd;
    bool granted = false;
    std::unique_ptr<Conn> conn;
  };

  Pool(ConnOptions options, const PoolSettings& settings);

  // Takes back a loaned connection.
  void Release(std::unique_ptr<Conn> conn);
  // Gives up one slot: passes it to the first waiter, or lowers the count. Needs mu_ held.
  void FreeSlotLocked();
  // Hands `conn` (or a free slot when null) to the first waiter. Needs mu_ held and a waiter.
  void GrantLocked(std::unique_ptr<Conn> conn);
  // Opens a connection for a slot already counted in size_; frees the slot on failure.
  util::Result<PooledConn> ConnectForSlot(const util::Context& ctx);
  bool Expired(const Conn& conn) const;
  // Publishes the idle and waiting counts after a change. Needs mu_ held.
  void PublishCountsLocked();
  // Background loop: closes old and long-idle connections and keeps min_conns open.
  void Maintain();

  const ConnOptions options_;
  const PoolSettings settings_;
  mutable std::mutex mu_;
  std::deque<Idle> idle_;       // most recently returned at the back
  std::list<Waiter*> waiters_;  // first come, first served
  size_t size_ = 0;
  bool stopping_ = false;
  std::condition_variable stop_cv_;
  std::thread maintainer_;
  // Read by Counts() without mu_; in_use_ changes as loans begin and end.
  std::atomic<int64_t> in_use_{0};
  std::atomic<int64_t> idle_count_{0};
  std::atomic<int64_t> waiting_count_{0};
  ErrorCounts errors_;
};

}  // namespace geodock::pg
