// A pool on the test database for the database-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pg/pool.hpp"
#include "support/database.hpp"
#include "util/context.hpp"

namespace geodock::pg {

// Opens a new pool for each test in SetUp and lends connections from it through Borrow. The
// background context bg_ serves both the opening and the borrowing.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = geodock::testing::DatabaseURL();
    ASSERT_FALSE(url_.empty());
    auto pool = Pool::Open(*bg_, url_, Settings());
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
  }
  // Override to change the pool. SetUp calls it rather than a constructor, so the override takes
  // effect.
  virtual PoolSettings Settings() const { return PoolSettings(); }

  PooledConn Borrow() {
    auto conn = pool_->Acquire(*bg_);
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return std::move(*conn);
  }

  std::shared_ptr<util::Context> bg_ = util::Context::Background();
  std::string url_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace geodock::pg
