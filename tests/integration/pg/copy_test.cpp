// COPY ... FROM STDIN with the statements around it in one message: rows arrive whole, a failing
// row reports the server's error (also when the COPY is started and finished apart), and a
// context that ends while the data is still being sent, or as the COPY begins, ends the wait
// promptly.
#include <gtest/gtest.h>

#include <chrono>

#include "support/database_fixture.hpp"

namespace geodock::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using CopyTest = test::DatabaseTest;

TEST_F(CopyTest, RowsArriveAndTheFirstErrorReturns) {
  auto conn = Borrow();
  ASSERT_TRUE(conn->Exec(*bg_, "CREATE TEMP TABLE t (x text, n int CHECK (n > 0))").ok());
  const std::string sql = "BEGIN; COPY t FROM STDIN; COMMIT";
  ASSERT_TRUE(conn->CopyIn(*bg_, sql, "a\\tb\t1\n\\N\t2\n").ok());
  auto bad = conn->CopyIn(*bg_, sql, "c\t3\nd\t0\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), "23514") << bad.error().message();
  ASSERT_TRUE(conn->Exec(*bg_, "ROLLBACK").ok());
  auto rows = conn->Query(*bg_, "SELECT coalesce(x, 'NULL') || '|' || n FROM t ORDER BY n", {});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][0], "a\tb|1");
  EXPECT_EQ((*rows)[1][0], "NULL|2");
}

// Started and finished apart, with other work between: the COPY's own error comes from the
// finish; an error before the COPY began comes from the start, which leaves nothing to finish.
TEST_F(CopyTest, StartAndFinishApartReportEachErrorOnce) {
  auto conn = Borrow();
  ASSERT_TRUE(conn->Exec(*bg_, "CREATE TEMP TABLE apart (n int CHECK (n > 0))").ok());
  ASSERT_TRUE(conn->StartCopyIn(*bg_, "COPY apart FROM STDIN", "1\n-1\n").ok());
  auto finished = conn->FinishCopyIn(*bg_);
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().code(), "23514") << finished.error().message();

  auto started = conn->StartCopyIn(*bg_, "SELECT 1/0; COPY apart FROM STDIN", "2\n");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code(), "22012") << started.error().message();
  ASSERT_TRUE(conn->Clean());

  ASSERT_TRUE(conn->StartCopyIn(*bg_, "COPY apart FROM STDIN", "3\n").ok());
  ASSERT_TRUE(conn->FinishCopyIn(*bg_).ok());
  EXPECT_EQ(conn->QueryOne(*bg_, "SELECT string_agg(n::text, ',') FROM apart", {})->value_or(""),
            "3");
}

TEST_F(CopyTest, DeadlineWhileTheServerStopsReadingEndsTheWait) {
  auto conn = Borrow();
  ASSERT_TRUE(conn->Exec(*bg_,
                         "CREATE TEMP TABLE slow (x text); CREATE FUNCTION pg_temp.stall() "
                         "RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM pg_sleep(30); RETURN "
                         "NEW; END'; CREATE TRIGGER stall BEFORE INSERT ON slow FOR EACH ROW "
                         "EXECUTE FUNCTION pg_temp.stall()")
                  .ok());
  // More than the socket buffers hold: the send has to wait for a server that does not read.
  std::string data;
  while (data.size() < (32u << 20)) data += std::string(1000, 'x') + "\n";
  auto ctx = util::Context::WithDeadline(bg_, Clock::now() + 500ms);
  const auto start = Clock::now();
  auto st = conn->CopyIn(*ctx, "COPY slow FROM STDIN", data);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  // The COPY was cancelled on the server and drained: the connection works.
  ASSERT_TRUE(conn->Clean());
  EXPECT_TRUE(conn->QueryOne(*bg_, "SELECT 1", {}).ok());
}

// The cancel goes out while the statement before the COPY runs, which swallows it, so that the
// server starts the COPY after all and waits for its data: the wait still ends, the COPY is
// failed from this side and the connection is clean.
TEST_F(CopyTest, CopyThatBeginsAfterTheCancelIsEndedFromThisSide) {
  auto conn = Borrow();
  ASSERT_TRUE(conn->Exec(*bg_, "CREATE TEMP TABLE late (x text)").ok());
  const std::string sql =
      "DO $$ BEGIN PERFORM pg_sleep(1); EXCEPTION WHEN query_canceled THEN NULL; END $$; "
      "COPY late FROM STDIN";
  auto ctx = util::Context::WithDeadline(bg_, Clock::now() + 200ms);
  const auto start = Clock::now();
  auto st = conn->StartCopyIn(*ctx, sql, "a\n");
  EXPECT_LT(Clock::now() - start, 4s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  ASSERT_TRUE(conn->Clean());
  EXPECT_EQ(conn->QueryOne(*bg_, "SELECT count(*) FROM late", {})->value_or(""), "0");
}

}  // namespace
}  // namespace geodock::pg
