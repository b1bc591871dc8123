// Pool limits, waiting, dropping broken and dirty connections, connection age, and pool sizes
// in the connection text; after a failover: connections to a read-only server dropped, the
// errors of a lost server classified, and a multi-host text finding the writable server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "pg/error.hpp"
#include "support/database_fixture.hpp"
#include "support/descriptors.hpp"
#include "support/wait.hpp"

namespace geodock::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using PoolTest = test::DatabaseTest;

TEST_F(PoolTest, EleventhAcquireWaitsForARelease) {
  std::vector<PooledConn> held;
  for (int i = 0; i < 10; ++i) held.push_back(Borrow());
  EXPECT_EQ(db_->Size(), 10u);

  auto short_ctx = util::Context::WithDeadline(bg_, Clock::now() + 200ms);
  auto start = Clock::now();
  auto late = db_->Acquire(*short_ctx);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "context deadline exceeded");
  EXPECT_GE(Clock::now() - start, 150ms);

  auto cancel_ctx = util::Context::WithCancel(bg_);
  auto cancelled = std::async(std::launch::async, [&] { return db_->Acquire(*cancel_ctx); });
  std::this_thread::sleep_for(100ms);
  cancel_ctx->Cancel();
  auto cancelled_result = cancelled.get();
  ASSERT_FALSE(cancelled_result.ok());
  EXPECT_EQ(cancelled_result.error().message(), "context canceled");

  auto waiter = std::async(std::launch::async, [&] { return db_->Acquire(*bg_); });
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  const int released_pid = held.back()->BackendPid();
  held.pop_back();
  auto got = waiter.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->BackendPid(), released_pid);  // handed over, not newly opened
  EXPECT_EQ(db_->Size(), 10u);
}

// A waiter needs a descriptor of its own to be woken by a release; without one it must fail at
// once rather than sleep until its context ends (never, for a background context).
TEST_F(PoolTest, WaiterThatCannotBeWokenFailsAtOnce) {
  std::vector<PooledConn> held;
  for (int i = 0; i < 10; ++i) held.push_back(Borrow());
  auto ctx = util::Context::WithDeadline(bg_, Clock::now() + 5s);
  util::Result<PooledConn> late = util::Error("not tried");
  auto start = Clock::now();
  {
    test::DescriptorsExhausted none_left;
    late = db_->Acquire(*ctx);
  }
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "eventfd: Too many open files");
  held.pop_back();
  EXPECT_TRUE(db_->Acquire(*ctx).ok()) << "the failed waiter left no trace in the queue";
}

TEST_F(PoolTest, BrokenConnectionIsDropped) {
  int victim_pid;
  {
    auto victim = Borrow();
    victim_pid = victim->BackendPid();
    auto other = Borrow();
    ASSERT_TRUE(
        other->Exec(*bg_, "SELECT pg_terminate_backend($1)", {std::to_string(victim_pid)}).ok());
    std::this_thread::sleep_for(100ms);
    auto st = victim->Exec(*bg_, "SELECT 1");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(victim->Broken());
  }
  EXPECT_EQ(db_->Size(), 1u);
  for (int i = 0; i < 3; ++i) {
    auto conn = Borrow();
    EXPECT_NE(conn->BackendPid(), victim_pid);
    EXPECT_TRUE(conn->Exec(*bg_, "SELECT 1").ok());
  }
}

TEST_F(PoolTest, IdleConnectionEndedByTheServerIsNotHandedOut) {
  int idle_pid;
  {
    auto conn = Borrow();
    idle_pid = conn->BackendPid();
  }
  ASSERT_EQ(db_->IdleSize(), 1u);
  auto other = pg::Pool::Open(*bg_, url_);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(
      (*other)->Exec(*bg_, "SELECT pg_terminate_backend($1)", {std::to_string(idle_pid)}).ok());
  std::this_thread::sleep_for(100ms);
  auto conn = Borrow();
  EXPECT_NE(conn->BackendPid(), idle_pid);
  EXPECT_TRUE(conn->Exec(*bg_, "SELECT 1").ok());
}

TEST_F(PoolTest, DirtyConnectionIsNeverHandedOut) {
  int dirty_pid;
  {
    auto conn = Borrow();
    dirty_pid = conn->BackendPid();
    ASSERT_TRUE(conn->Exec(*bg_, "BEGIN").ok());
  }
  EXPECT_EQ(db_->Size(), 0u);
  auto next = Borrow();
  EXPECT_NE(next->BackendPid(), dirty_pid);
  EXPECT_TRUE(next->Clean());
}

class AgingPoolTest : public test::DatabaseTest {
 protected:
  PoolSettings Settings() const override {
    PoolSettings s;
    s.max_lifetime = 300ms;
    s.maintenance_period = 100ms;
    return s;
  }
};

TEST_F(AgingPoolTest, OldConnectionsAreReplacedAndOneStaysOpen) {
  int first_pid;
  {
    auto conn = Borrow();
    first_pid = conn->BackendPid();
  }
  std::this_thread::sleep_for(800ms);
  // The background loop closed the old connection and keeps opening a fresh one for the
  // minimum (each lives 300 ms here, so wait for a moment between two replacements).
  EXPECT_TRUE(test::WaitFor([&] { return db_->Size() == 1 && db_->IdleSize() == 1; }, 3s));
  auto conn = Borrow();
  EXPECT_NE(conn->BackendPid(), first_pid);
}

TEST_F(PoolTest, OpensWithPoolParamsInTheText) {
  std::string sep = url_.find('?') == std::string::npos ? "?" : "&";
  auto pool = Pool::Open(*bg_, url_ + sep + "pool_max_conns=50&pool_min_conns=5");
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  EXPECT_TRUE((*pool)->Ping(*bg_).ok());
  // The text's pool sizes are ignored: the limit stays 10.
  std::vector<PooledConn> held;
  for (int i = 0; i < 10; ++i) {
    auto c = (*pool)->Acquire(*bg_);
    ASSERT_TRUE(c.ok());
    held.push_back(std::move(*c));
  }
  auto ctx = util::Context::WithDeadline(bg_, Clock::now() + 100ms);
  EXPECT_FALSE((*pool)->Acquire(*ctx).ok());
}

// A session that turned read-only (as on a demoted primary) fails a write with 25006 and is not
// lent again; the readiness probe reports such a server and closes its connection too.
TEST_F(PoolTest, ConnectionsToAReadOnlyServerAreDropped) {
  int read_only_pid;
  {
    auto conn = Borrow();
    read_only_pid = conn->BackendPid();
    ASSERT_TRUE(conn->Exec(*bg_, "SET default_transaction_read_only = on").ok());
    auto st = conn->Exec(*bg_, "CREATE TEMP TABLE ro_probe (x int)");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), "25006");
    EXPECT_EQ(Classify(st.error()), ErrorClass::kServerGone);
    EXPECT_FALSE(conn->Clean());
  }
  EXPECT_EQ(db_->Size(), 0u);
  EXPECT_NE(Borrow()->BackendPid(), read_only_pid);

  {
    auto conn = Borrow();
    ASSERT_TRUE(conn->Exec(*bg_, "SET default_transaction_read_only = on").ok());
  }
  ASSERT_EQ(db_->IdleSize(), 1u);
  auto probe = db_->PingWritable(*bg_);
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error(), util::Error("database is read-only", "25006"));
  EXPECT_EQ(db_->Size(), 0u);
  EXPECT_TRUE(db_->PingWritable(*bg_).ok()) << "a new connection finds the server writable";
}

// A backend ended under a statement, and a server that cannot be reached, read as a lost server.
TEST_F(PoolTest, LostServerErrorsAreClassifiedAsServerGone) {
  auto victim = Borrow();
  auto other = Borrow();
  ASSERT_TRUE(
      other->Exec(*bg_, "SELECT pg_terminate_backend($1)", {std::to_string(victim->BackendPid())})
          .ok());
  std::this_thread::sleep_for(100ms);
  auto st = victim->Exec(*bg_, "SELECT 1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(Classify(st.error()), ErrorClass::kServerGone) << st.error().code();
  auto again = victim->Exec(*bg_, "SELECT 1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "database connection is broken");
  EXPECT_EQ(Classify(again.error()), ErrorClass::kServerGone);

  auto refused = Pool::Open(*bg_, "postgres://u@127.0.0.1:1/gis?connect_timeout=2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), "08001") << refused.error().message();
}

// libpq's multi-host text goes through unchanged: with target_session_attrs=read-write a host
// that is down is skipped and the writable one is used.
TEST_F(PoolTest, MultiHostTextFindsTheWritableServer) {
  auto rows = Query("SELECT current_setting('port')");
  ASSERT_EQ(rows.size(), 1u);
  const std::string port = rows[0][0].value_or("");
  auto pool = Pool::Open(*bg_, "host=127.0.0.1,127.0.0.1 port=1," + port +
                                   " dbname=" + Query("SELECT current_database()")[0][0].value() +
                                   " user=" + Query("SELECT current_user")[0][0].value() +
                                   " target_session_attrs=read-write");
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  EXPECT_TRUE((*pool)->PingWritable(*bg_).ok());
}

TEST_F(PoolTest, DropIdleClosesOnlyIdleConnections) {
  auto held = Borrow();
  { auto idle = Borrow(); }
  ASSERT_EQ(db_->Size(), 2u);
  db_->DropIdle();
  EXPECT_EQ(db_->Size(), 1u);
  EXPECT_EQ(db_->IdleSize(), 0u);
  EXPECT_TRUE(held->Exec(*bg_, "SELECT 1").ok());
}

}  // namespace
}  // namespace geodock::pg
