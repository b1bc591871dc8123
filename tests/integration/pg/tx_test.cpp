// Transactions: commit keeps, the guard rolls back on every other way out.
#include "pg/tx.hpp"

#include <gtest/gtest.h>

#include "support/database_fixture.hpp"

namespace geodock::pg {
namespace {

class TxTest : public test::DatabaseTest {
 protected:
  // A probe table of each test's own: the tests may run at the same time.
  void SetUp() override {
    DatabaseTest::SetUp();
    probe_ =
        std::string("tx_probe_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(db_->Exec(*bg_, "DROP TABLE IF EXISTS " + probe_).ok());
  }
  void TearDown() override { (void)db_->Exec(*bg_, "DROP TABLE IF EXISTS " + probe_); }
  bool ProbeExists() {
    auto r = db_->QueryOne(*bg_, "SELECT to_regclass($1)::text", {probe_});
    EXPECT_TRUE(r.ok());
    return r.ok() && r->has_value() && !(*r)->empty();
  }
  util::Status CreateProbe(Tx& tx) {
    return tx.conn().Exec(*bg_, "CREATE TABLE " + probe_ + " (x int)");
  }

  std::string probe_;
};

// Commit keeps the work; after a failed statement it fails and the work is gone.
TEST_F(TxTest, CommitKeepsTheWorkUnlessAStatementFailed) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "after a failed statement" : "all statements succeeded");
    ASSERT_TRUE(db_->Exec(*bg_, "DROP TABLE IF EXISTS " + probe_).ok());
    auto tx = Tx::Begin(*bg_, *db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(CreateProbe(*tx).ok());
    if (fail) {
      ASSERT_FALSE(tx->conn().Exec(*bg_, "SELECT 1/0").ok());
    }
    EXPECT_EQ(tx->Commit(*bg_).ok(), !fail);
    EXPECT_EQ(ProbeExists(), !fail);
  }
}

TEST_F(TxTest, GuardRollsBackWithoutCommit) {
  {
    auto tx = Tx::Begin(*bg_, *db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(CreateProbe(*tx).ok());
  }
  EXPECT_FALSE(ProbeExists());
  EXPECT_EQ(db_->IdleSize(), 1u);  // rolled back cleanly, so the connection was kept
}

TEST_F(TxTest, GuardUnderAnEndedContextDropsTheConnection) {
  auto ctx = util::Context::WithCancel(bg_);
  {
    auto tx = Tx::Begin(*ctx, *db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(CreateProbe(*tx).ok());
    ctx->Cancel();
  }
  EXPECT_EQ(db_->Size(), 0u);  // closed with the transaction open: the server rolls back
  EXPECT_FALSE(ProbeExists());
}

}  // namespace
}  // namespace geodock::pg
