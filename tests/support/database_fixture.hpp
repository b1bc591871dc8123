// DatabaseTest: a pool on the test database for the tests of the code that talks to PostgreSQL
// (pg/ and store/), with a way to look at the database through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pg/pool.hpp"
#include "support/environment.hpp"
#include "util/context.hpp"

namespace geodock::test {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = DatabaseURL();
    ASSERT_FALSE(url_.empty());
    auto pool = pg::Pool::Open(*bg_, url_, Settings());
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    db_ = std::move(*pool);
  }
  // The settings db_ is opened with.
  virtual pg::PoolSettings Settings() const { return pg::PoolSettings(); }

  pg::PooledConn Borrow() {
    auto conn = db_->Acquire(*bg_);
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return std::move(*conn);
  }

  // The rows of `sql` on a borrowed connection; none, and a failed test, when it fails.
  pg::Rows Query(const std::string& sql, const pg::Params& params = {}) {
    auto conn = db_->Acquire(*bg_);
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return {};
    auto rows = (*conn)->Query(*bg_, sql, params);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().message();
    return rows.ok() ? *rows : pg::Rows{};
  }

  std::shared_ptr<util::Context> bg_ = util::Context::Background();
  std::string url_;
  std::unique_ptr<pg::Pool> db_;
};

}  // namespace geodock::test
