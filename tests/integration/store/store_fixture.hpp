// A pool on the test database and helpers to look at layer tables, for the feature-store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "feature/names.hpp"
#include "pg/pool.hpp"
#include "sql/identifiers.hpp"
#include "support/database.hpp"
#include "util/context.hpp"

namespace geodock::store {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url = geodock::testing::DatabaseURL();
    ASSERT_FALSE(url.empty());
    auto pool = pg::Pool::Open(*bg_, url);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    db_ = std::move(*pool);
  }
  void TearDown() override {
    for (const auto& t : dropped_) (void)db_->Exec(*bg_, "DROP TABLE IF EXISTS " + sql::QI(t));
  }

  // A layer name that is dropped before the test and after it.
  std::string Layer(const std::string& name) {
    dropped_.push_back(name);
    EXPECT_TRUE(db_->Exec(*bg_, "DROP TABLE IF EXISTS " + sql::QI(name)).ok());
    return name;
  }

  pg::Rows Query(const std::string& sql, const pg::Params& params = {}) {
    auto conn = db_->Acquire(*bg_);
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return {};
    auto rows = (*conn)->Query(*bg_, sql, params);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().message();
    return rows.ok() ? *rows : pg::Rows{};
  }

  bool TableExists(const std::string& layer) {
    return Query(
               "SELECT 1 FROM information_schema.tables WHERE table_schema = 'public' AND "
               "table_name = $1",
               {layer})
               .size() == 1;
  }

  // Column name -> udt_name, in column order.
  pg::Rows Columns(const std::string& layer) {
    return Query(
        "SELECT column_name, udt_name FROM information_schema.columns WHERE "
        "table_schema = 'public' AND table_name = $1 ORDER BY ordinal_position",
        {layer});
  }

  // Index names of the table, sorted.
  pg::Rows Indexes(const std::string& layer) {
    return Query(
        "SELECT indexname FROM pg_indexes WHERE schemaname = 'public' AND tablename = $1 "
        "ORDER BY indexname",
        {layer});
  }

  std::shared_ptr<util::Context> bg_ = util::Context::Background();
  std::unique_ptr<pg::Pool> db_;
  std::vector<std::string> dropped_;
};

}  // namespace geodock::store
