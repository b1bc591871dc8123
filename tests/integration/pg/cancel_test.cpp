// Every wait ends with the context: cancel, deadline, and a server that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pg_fixture.hpp"

namespace geodock::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using CancelTest = PgTest;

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
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_LT(took, 3s);
    // The statement was cancelled on the server and drained: the connection works.
    ASSERT_TRUE(conn->Clean());
    auto one = conn->QueryOne(*bg_, "SELECT 1", {});
    ASSERT_TRUE(one.ok()) << one.error().message();
    auto still = pool_->QueryOne(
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
  EXPECT_TRUE(conn->Clean());
}

TEST_F(CancelTest, ConnectingHonoursTheDeadline) {
  // A listener that never accepts: the TCP handshake completes, the server never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string url = "postgres://nobody@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                    "/gis?sslmode=disable&connect_timeout=0";

  auto ctx = util::Context::WithDeadline(bg_, Clock::now() + 300ms);
  auto start = Clock::now();
  auto pool = Pool::Open(*ctx, url);
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().message(), "context deadline exceeded");
  ::close(fd);
}

}  // namespace
}  // namespace geodock::pg
