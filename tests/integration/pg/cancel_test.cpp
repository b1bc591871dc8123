// A statement's wait ends with the context: cancel or deadline, and nothing is sent after it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/database_fixture.hpp"

namespace geodock::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using CancelTest = test::DatabaseTest;

// Ends a thirty-second sleep after about 300 ms, once by a cancel from another thread and once by
// a deadline, and expects the matching message each time. The borrowed connection must then still
// answer queries, and the server must no longer be running the sleep. The second test starts with
// a context that has already ended.
TEST_F(CancelTest, CancelAndDeadlineEndASleepingStatementPromptly) {
  struct Case {
    const char* name;
    bool by_deadline;
    const char* want;
  } cases[] = {{"cancel", false, "context canceled"},
               {"deadline", true, "context deadline exceeded"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = c.by_deadline ? util::Context::WithDeadline(bg_, Clock::now() + 300ms)
                             : util::Context::WithCancel(bg_);
    std::thread canceller;
    if (!c.by_deadline) {
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(300ms);
        ctx->Cancel();
      });
    }
    auto conn = Borrow();
    const int pid = conn->BackendPid();
    auto start = Clock::now();
    auto st = conn->Exec(*ctx, "SELECT pg_sleep(30)", {});
    auto took = Clock::now() - start;
    // Joined before the first ASSERT, because an early return that destroyed a joinable thread
    // would terminate the program.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_LT(took, 3s);
    // The statement was cancelled on the server and drained: the connection works.
    ASSERT_TRUE(conn->Clean());
    auto one = conn->QueryOne(*bg_, "SELECT 1", {});
    ASSERT_TRUE(one.ok()) << one.error().message();
    // Asked through db_ while conn is still held. The pid filter keeps this query, whose own text
    // contains pg_sleep, from counting itself.
    auto still = db_->QueryOne(
        *bg_,
        "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND query LIKE '%pg_sleep%' "
        "AND state = 'active'",
        {std::to_string(pid)});
    ASSERT_TRUE(still.ok());
    EXPECT_EQ(*still, std::optional<std::string>("0"));
  }
}

TEST_F(CancelTest, EndedContextSendsNothing) {
  auto ctx = util::Context::WithCancel(bg_);
  ctx->Cancel();
  auto conn = Borrow();
  auto st = conn->Exec(*ctx, "SELECT 1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "context canceled");
  // A refused statement leaves nothing to drain.
  EXPECT_TRUE(conn->Clean());
}

}  // namespace
}  // namespace geodock::pg
