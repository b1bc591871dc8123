/*
 * Lends connections and takes them back under one mutex. `size_` counts slots, not just open
 * connections: a slot is taken before connecting and given up when connecting fails or a
 * connection is dropped. A returned connection goes to the longest waiter, or to the idle list if
 * nobody waits, so idle connections and waiters never exist together. Connecting happens without
 * the lock, and closing is moved outside it as well. A background thread retires old connections
 * and restores the minimum.
 */
#include "pg/pool.hpp"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "util/fd.hpp"

namespace geodock::pg {
namespace {

// How long the background loop may take to open a connection for the minimum.
constexpr auto kMaintenanceConnectTimeout = std::chrono::seconds(30);

}  // namespace

// ---- PooledConn ----

PooledConn::PooledConn(Pool* pool, std::unique_ptr<Conn> conn)
    : pool_(pool), conn_(std::move(conn)) {
  pool_->in_use_.fetch_add(1, std::memory_order_relaxed);
}

// Moving a loan leaves `in_use_` alone: the loan is the same, and the emptied source gives nothing
// back.
PooledConn::PooledConn(PooledConn&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)) {}

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    // The loan held so far ends first, or its connection would be closed without freeing its slot.
    GiveBack();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConn::~PooledConn() { GiveBack(); }

void PooledConn::GiveBack() {
  if (!conn_) return;
  pool_->in_use_.fetch_sub(1, std::memory_order_relaxed);
  pool_->Release(std::move(conn_));
}

// ---- Pool ----

Pool::Pool(ConnOptions options, const PoolSettings& settings)
    : options_(std::move(options)), settings_(settings) {}

util::Result<std::unique_ptr<Pool>> Pool::Open(const util::Context& ctx, std::string_view conninfo,
                                               const PoolSettings& settings) {
  auto options = ParseConnInfo(conninfo);
  if (!options) return std::move(options).error();
  std::unique_ptr<Pool> pool(new Pool(std::move(*options), settings));
  if (auto st = pool->Ping(ctx); !st) return std::move(st).error();
  // Started only after the ping, so a failed Open has no thread to stop. The pool lives on the
  // heap, so the pointer stays valid when the unique_ptr is moved.
  pool->maintainer_ = std::thread([p = pool.get()] { p->Maintain(); });
  return pool;
}

Pool::~Pool() {
  {
    // Setting the flag under the lock keeps the thread from missing it between its check and its
    // sleep. The join also waits for a connection attempt under way.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (maintainer_.joinable()) maintainer_.join();
}

bool Pool::Expired(const Conn& conn) const {
  return Conn::Clock::now() - conn.CreatedAt() >= settings_.max_lifetime;
}

util::Result<PooledConn> Pool::Acquire(const util::Context& ctx) {
  // Declared before the lock, so on return the lock is released first and the connections close
  // afterwards.
  std::vector<std::unique_ptr<Conn>> to_close;  // closed outside the lock
  std::unique_lock lock(mu_);
  for (;;) {
    if (auto err = ctx.Err()) return *err;
    while (!idle_.empty()) {
      // The most recently returned connection is tried first; stale ones are dropped and their
      // slots freed until a usable one turns up.
      std::unique_ptr<Conn> conn = std::move(idle_.back().conn);
      idle_.pop_back();
      PublishCountsLocked();
      if (!Expired(*conn) && conn->StillOpen()) return PooledConn(this, std::move(conn));
      to_close.push_back(std::move(conn));
      --size_;
    }
    if (size_ < settings_.max_conns) {
      // The slot is counted before unlocking, so callers arriving while this one connects cannot
      // exceed the limit.
      ++size_;
      lock.unlock();
      to_close.clear();
      return ConnectForSlot(ctx);
    }

    // Without its own wake-up descriptor a waiter could never be woken: fail instead.
    auto wake = util::OpenEventFd();
    if (!wake) return std::move(wake).error();
    Waiter me{wake->Get(), false, nullptr};
    // The list holds a pointer into this stack frame, so the entry must be off the list before the
    // frame or the loop round ends. GrantLocked removes it, or the branch for an ungranted waiter
    // does.
    waiters_.push_back(&me);
    PublishCountsLocked();
    lock.unlock();
    to_close.clear();
    pollfd fds[2] = {{wake->Get(), POLLIN, 0}, {ctx.CancelFd(), POLLIN, 0}};
    while (!ctx.Done()) {
      int n = ::poll(fds, 2, ctx.PollTimeoutMs());
      if (n > 0 && fds[0].revents) break;
      if (n < 0 && errno != EINTR) break;
    }
    // The grant is read under the lock, because it may have come after poll gave up.
    lock.lock();
    if (!me.granted) {
      waiters_.remove(&me);
      PublishCountsLocked();
      continue;  // the loop top reports the context's end, or tries again
    }
    if (ctx.Done()) {
      // Granted just as the context ended: pass the grant on.
      if (me.conn) {
        lock.unlock();
        Release(std::move(me.conn));
      } else {
        FreeSlotLocked();
      }
      return *ctx.Err();
    }
    if (me.conn) return PooledConn(this, std::move(me.conn));
    // A grant without a connection is a slot that `size_` already counts, so it is not counted
    // again.
    lock.unlock();
    return ConnectForSlot(ctx);
  }
}

util::Result<PooledConn> Pool::ConnectForSlot(const util::Context& ctx) {
  auto conn = Conn::Connect(ctx, options_);
  if (!conn) {
    std::lock_guard lock(mu_);
    FreeSlotLocked();
    return std::move(conn).error();
  }
  (*conn)->CountErrorsIn(&errors_);
  return PooledConn(this, std::move(*conn));
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  std::unique_lock lock(mu_);
  if (!conn->Clean() || Expired(*conn)) {
    FreeSlotLocked();
    lock.unlock();
    conn.reset();
    return;
  }
  if (!waiters_.empty()) {
    GrantLocked(std::move(conn));
    return;
  }
  idle_.push_back({std::move(conn), Conn::Clock::now()});
  PublishCountsLocked();
}

void Pool::FreeSlotLocked() {
  // A slot passed to a waiter leaves `size_` unchanged; only its owner changes.
  if (!waiters_.empty()) {
    GrantLocked(nullptr);
  } else {
    --size_;
  }
}

void Pool::GrantLocked(std::unique_ptr<Conn> conn) {
  Waiter* w = waiters_.front();
  waiters_.pop_front();
  w->granted = true;
  w->conn = std::move(conn);
  PublishCountsLocked();
  // Signalled with the lock held: the waiter owns the descriptor and cannot close it before it
  // gets the lock.
  util::SignalEventFd(w->wake_fd);
}

void Pool::PublishCountsLocked() {
  idle_count_.store(static_cast<int64_t>(idle_.size()), std::memory_order_relaxed);
  waiting_count_.store(static_cast<int64_t>(waiters_.size()), std::memory_order_relaxed);
}

void Pool::Maintain() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    stop_cv_.wait_for(lock, settings_.maintenance_period, [this] { return stopping_; });
    if (stopping_) break;
    std::vector<std::unique_ptr<Conn>> to_close;
    const auto now = Conn::Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      // `size_` falls as the loop goes. With a minimum of 1 and three long-idle connections it
      // drops from 3 to 1, and the third stays. Expired ones go regardless, and the loop below
      // replaces them.
      bool idle_too_long = now - it->since >= settings_.max_idle && size_ > settings_.min_conns;
      if (Expired(*it->conn) || idle_too_long) {
        to_close.push_back(std::move(it->conn));
        it = idle_.erase(it);
        --size_;
      } else {
        ++it;
      }
    }
    PublishCountsLocked();
    while (size_ < settings_.min_conns && !stopping_) {
      ++size_;
      lock.unlock();
      to_close.clear();
      auto ctx = util::Context::WithDeadline(
          util::Context::Background(), util::Context::Clock::now() + kMaintenanceConnectTimeout);
      auto conn = Conn::Connect(*ctx, options_);
      if (conn) {
        (*conn)->CountErrorsIn(&errors_);
        // Release takes the mutex itself, so it must not be held here. The new connection goes to
        // a waiter if there is one.
        Release(std::move(*conn));
        lock.lock();
      } else {
        lock.lock();
        FreeSlotLocked();
        break;  // try again next period
      }
    }
    // Connections are still waiting to be closed here when the minimum needed no refill.
    lock.unlock();
    to_close.clear();
    lock.lock();
  }
}

util::Status Pool::Exec(const util::Context& ctx, std::string_view sql) {
  auto conn = Acquire(ctx);
  if (!conn) return std::move(conn).error();
  return (*conn)->Exec(ctx, sql);
}

util::Status Pool::Exec(const util::Context& ctx, std::string_view sql, const Params& params) {
  auto conn = Acquire(ctx);
  if (!conn) return std::move(conn).error();
  return (*conn)->Exec(ctx, sql, params);
}

util::Result<std::optional<std::string>> Pool::QueryOne(const util::Context& ctx,
                                                        std::string_view sql,
                                                        const Params& params) {
  auto conn = Acquire(ctx);
  if (!conn) return std::move(conn).error();
  return (*conn)->QueryOne(ctx, sql, params);
}

util::Status Pool::Ping(const util::Context& ctx) { return Exec(ctx, "SELECT 1"); }

util::Status Pool::PingWritable(const util::Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn) return std::move(conn).error();
  auto read_only = (*conn)->QueryOne(
      ctx, "SELECT pg_is_in_recovery() OR current_setting('transaction_read_only')::boolean", {});
  if (!read_only) return std::move(read_only).error();
  // A boolean arrives as the text "t" or "f". A missing value counts as read-only.
  if (read_only->value_or("") == "f") return util::Ok();
  (*conn)->Discard();
  return util::Error("database is read-only", "25006");
}

void Pool::DropIdle() {
  // Declared before the lock guard, so it is destroyed after the mutex is released.
  std::deque<Idle> to_close;  // closed outside the lock
  std::lock_guard lock(mu_);
  to_close.swap(idle_);
  size_ -= to_close.size();
  PublishCountsLocked();
}

size_t Pool::Size() const {
  std::lock_guard lock(mu_);
  return size_;
}

size_t Pool::IdleSize() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

PoolCounts Pool::Counts() const {
  // Three separate reads, which need not agree with each other. Connections still being opened
  // appear in none of them, though Size() counts them.
  return {.in_use = in_use_.load(std::memory_order_relaxed),
          .idle = idle_count_.load(std::memory_order_relaxed),
          .waiting = waiting_count_.load(std::memory_order_relaxed)};
}

}  // namespace geodock::pg
