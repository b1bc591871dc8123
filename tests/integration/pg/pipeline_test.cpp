// Pipeline mode: results at sync points, the first failure located, statements prepared once.
#include "pg/pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pg/error.hpp"
#include "support/database_fixture.hpp"

namespace geodock::pg {
namespace {

// Holds one connection for the whole test, because the temporary table p exists only in that
// session. Tests enter pipeline mode on it, queue statements, and read the outcome with Sync or,
// segment by segment, with ReadSegment. Both give a result whose error means the pipeline itself
// failed, and whose optional value names the first statement that failed. Tests that look at the
// table afterwards first let the Pipeline go out of scope, so that ordinary queries work again.
class PipelineTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    conn_.emplace(Borrow());
    ASSERT_TRUE((*conn_)->Exec(*bg_, "CREATE TEMP TABLE p (k int PRIMARY KEY, v bigint)").ok());
  }
  void TearDown() override { conn_.reset(); }
  Conn& conn() { return **conn_; }
  Rows Table() {
    auto rows = conn().Query(*bg_, "SELECT k, v FROM p ORDER BY k", {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : Rows{};
  }
  std::optional<PooledConn> conn_;
  const std::string insert_ = "INSERT INTO p VALUES ($1, $2::bigint)";
};

TEST_F(PipelineTest, AllStatementsSucceed) {
  {
    auto pipe = Pipeline::Enter(conn());
    ASSERT_TRUE(pipe.ok());
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {std::to_string(i), "10"}).ok());
    }
    // Only statements count: preparing insert_ on its first use adds nothing to the three.
    EXPECT_EQ(pipe->queued(), 3u);
    auto failure = pipe->Sync(*bg_);
    ASSERT_TRUE(failure.ok()) << failure.error().message();
    EXPECT_FALSE(failure->has_value());
  }
  EXPECT_TRUE(conn().Clean());
  EXPECT_EQ(Table(), (Rows{{"1", "10"}, {"2", "10"}, {"3", "10"}}));
  // Prepared once, however often it ran.
  auto n = conn().QueryOne(*bg_, "SELECT count(*) FROM pg_prepared_statements", {});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, std::optional<std::string>("1"));
}

TEST_F(PipelineTest, FirstFailureIsLocatedAndTheRestSkipped) {
  ASSERT_TRUE(conn().Exec(*bg_, "BEGIN").ok());
  {
    auto pipe = Pipeline::Enter(conn());
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(pipe->Send(*bg_, "SAVEPOINT w", {}).ok());
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"1", "1"}).ok());
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"1", "2"}).ok());  // duplicate key
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"2", "x"}).ok());  // would be 22P02
    auto failure = pipe->Sync(*bg_);
    ASSERT_TRUE(failure.ok());
    ASSERT_TRUE(failure->has_value());
    // Counted from the start of the window: SAVEPOINT is 0, the first insert 1, the duplicate 2.
    // The bad value at 3 is skipped, so its 22P02 never shows up.
    EXPECT_EQ((*failure)->index, 2u);
    EXPECT_EQ(Classify((*failure)->error), ErrorClass::kUniqueViolation);
    EXPECT_EQ((*failure)->error.message(),
              "ERROR: duplicate key value violates unique constraint \"p_pkey\" (SQLSTATE 23505)");
  }
  // The savepoint brings the transaction back to before the window.
  ASSERT_TRUE(conn().TransactionFailed());
  ASSERT_TRUE(conn().Exec(*bg_, "ROLLBACK TO SAVEPOINT w").ok());
  ASSERT_TRUE(conn().Exec(*bg_, "COMMIT").ok());
  // The savepoint was set before the first insert, so the rollback removes that row too and the
  // COMMIT keeps nothing.
  EXPECT_EQ(Table(), Rows{});
}

// Three segments are sent before any result is read, and each ReadSegment takes the oldest unread
// one. Indexes restart at every sync point, so the duplicate, third statement overall, is index 0
// of the second segment.
TEST_F(PipelineTest, SegmentsInFlightAreReadInTurn) {
  ASSERT_TRUE(conn().Exec(*bg_, "BEGIN").ok());
  {
    auto pipe = Pipeline::Enter(conn());
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"1", "1"}).ok());
    ASSERT_TRUE(pipe->MarkSync(*bg_).ok());
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"1", "2"}).ok());  // duplicate key
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"2", "2"}).ok());
    ASSERT_TRUE(pipe->MarkSync(*bg_).ok());
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"3", "3"}).ok());
    ASSERT_TRUE(pipe->MarkSync(*bg_).ok());
    EXPECT_EQ(pipe->unread_segments(), 3u);
    struct Want {
      bool fails;
      size_t index;
      // A sync point ends the skipping but not the transaction opened by BEGIN. The third segment
      // therefore does reach the server, which refuses it with 25P02 because the transaction has
      // already failed.
      std::string code;
    } wants[] = {{false, 0, ""}, {true, 0, "23505"}, {true, 0, "25P02"}};  // then: aborted
    for (const Want& want : wants) {
      auto failure = pipe->ReadSegment(*bg_);
      ASSERT_TRUE(failure.ok()) << failure.error().message();
      ASSERT_EQ(failure->has_value(), want.fails);
      if (want.fails) {
        EXPECT_EQ((*failure)->index, want.index);
        EXPECT_EQ((*failure)->error.code(), want.code);
      }
    }
    EXPECT_EQ(pipe->unread_segments(), 0u);
  }
  EXPECT_TRUE(conn().TransactionFailed());
  ASSERT_TRUE(conn().Exec(*bg_, "ROLLBACK").ok());
  EXPECT_TRUE(conn().Clean());
}

// Preparing and running are separate steps on the server, but a failure in either is reported
// under the index of the caller's statement, here 1.
TEST_F(PipelineTest, FailedPreparationCountsForItsStatement) {
  const std::string clash = "INSERT INTO p VALUES ($1, $2::boolean)";  // 42804 at preparation
  auto pipe = Pipeline::Enter(conn());
  ASSERT_TRUE(pipe.ok());
  ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"1", "1"}).ok());
  ASSERT_TRUE(pipe->SendPrepared(*bg_, clash, {"2", "true"}).ok());
  auto failure = pipe->Sync(*bg_);
  ASSERT_TRUE(failure.ok());
  ASSERT_TRUE(failure->has_value());
  EXPECT_EQ((*failure)->index, 1u);
  EXPECT_EQ((*failure)->error.code(), "42804");
  // Not cached as prepared: the next use prepares again and fails the same way.
  ASSERT_TRUE(pipe->SendPrepared(*bg_, clash, {"3", "true"}).ok());
  failure = pipe->Sync(*bg_);
  ASSERT_TRUE(failure.ok());
  ASSERT_TRUE(failure->has_value());
  EXPECT_EQ((*failure)->error.code(), "42804");
}

// The pipeline is left with a statement sent and no Sync. Its results would be taken for those of
// the next query, so the connection must not be used again.
TEST_F(PipelineTest, UnreadResultsMarkTheConnectionBroken) {
  {
    auto pipe = Pipeline::Enter(conn());
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(pipe->SendPrepared(*bg_, insert_, {"1", "1"}).ok());
  }
  EXPECT_TRUE(conn().Broken());
}

// A server that goes away while a pipeline waits for its results is reported as gone, so that
// the work can be repeated on another one, not as a pipeline out of step.
TEST_F(PipelineTest, AServerGoneMidPipelineIsReportedAsGone) {
  auto pipe = Pipeline::Enter(conn());
  ASSERT_TRUE(pipe.ok());
  // Keeps the server process busy long enough to be terminated while the result is still
  // outstanding.
  ASSERT_TRUE(pipe->SendPrepared(*bg_, "SELECT pg_sleep(2)", {}).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The termination needs a second connection, as the first is in pipeline mode and waiting.
  auto other = Borrow();
  ASSERT_TRUE(
      other->Exec(*bg_, "SELECT pg_terminate_backend($1)", {std::to_string(conn().BackendPid())})
          .ok());
  auto failure = pipe->Sync(*bg_);
  // The loss may surface as a failed Sync or as the failure of the statement, and either is
  // accepted. If neither happens, this placeholder remains and appears in the test's message.
  util::Error error("no error");
  if (!failure.ok()) {
    error = failure.error();
  } else if (failure->has_value()) {
    error = (*failure)->error;
  }
  EXPECT_EQ(Classify(error), ErrorClass::kServerGone) << error.message();
  EXPECT_TRUE(conn().Broken());
}

}  // namespace
}  // namespace geodock::pg
