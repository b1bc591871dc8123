// Rows handed over as they arrive: every row once and in order, errors after some rows, and a
// reader that stops early leaves the statement cancelled and the connection fit for reuse.
#include <gtest/gtest.h>

#include <chrono>

#include "support/database_fixture.hpp"

namespace geodock::pg {
namespace {

using namespace std::chrono_literals;
using QueryEachTest = test::DatabaseTest;

TEST_F(QueryEachTest, EveryRowInOrderWithNulls) {
  auto conn = Borrow();
  std::vector<std::string> seen;
  auto st = conn->QueryEach(*bg_,
                            "SELECT g, CASE WHEN g % 2 = 0 THEN NULL ELSE repeat('x', g) END FROM "
                            "generate_series(1, $1::int) g",
                            {"5000"}, [&](const RowView& row) {
                              seen.push_back(std::string(*row[0]) + ":" +
                                             (row[1] ? std::to_string(row[1]->size()) : "null"));
                              return util::Ok();
                            });
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_EQ(seen.size(), 5000u);
  EXPECT_EQ(seen[0], "1:1");
  EXPECT_EQ(seen[1], "2:null");
  EXPECT_EQ(seen[4999], "5000:null");
  EXPECT_TRUE(conn->Clean());
}

TEST_F(QueryEachTest, ServerErrorAfterSomeRows) {
  auto conn = Borrow();
  int rows = 0;
  auto st = conn->QueryEach(*bg_, "SELECT 10 / (5 - g) FROM generate_series(1, 10) g", {},
                            [&](const RowView&) {
                              ++rows;
                              return util::Ok();
                            });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "ERROR: division by zero (SQLSTATE 22012)");
  EXPECT_EQ(rows, 4);
  EXPECT_TRUE(conn->Clean());
}

TEST_F(QueryEachTest, AReaderThatStopsCancelsTheStatement) {
  auto conn = Borrow();
  int rows = 0;
  auto start = std::chrono::steady_clock::now();
  // Without the cancel the server would produce rows for minutes.
  auto st = conn->QueryEach(*bg_, "SELECT generate_series(1, 1000000000)", {}, [&](const RowView&) {
    return ++rows < 3 ? util::Ok() : util::Status(util::Error("enough"));
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "enough");
  EXPECT_EQ(rows, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(conn->Clean());
  auto one = conn->QueryOne(*bg_, "SELECT 1", {});
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(*one, std::optional<std::string>("1"));
}

}  // namespace
}  // namespace geodock::pg
