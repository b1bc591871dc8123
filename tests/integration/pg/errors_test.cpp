// Server errors as text and SQLSTATE, simple queries with several statements, no-rows reads.
#include <gtest/gtest.h>

#include "pg/error.hpp"
#include "support/database_fixture.hpp"

namespace geodock::pg {
namespace {

using ErrorsTest = test::DatabaseTest;

// Provokes errors on a borrowed connection and checks the text, the SQLSTATE and the class that
// Classify derives from it. Exec with a parameter list, even an empty one, takes one statement;
// without the list it sends a simple query, which may hold several. Both paths must report a
// server error identically.
TEST_F(ErrorsTest, ServerErrorReadsSeverityMessageAndCode) {
  auto conn = Borrow();
  auto st = conn->Exec(*bg_, "SELECT 1/0", {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "ERROR: division by zero (SQLSTATE 22012)");
  EXPECT_EQ(st.error().code(), "22012");
  // The same statement as a simple query reports the same text.
  auto simple = conn->Exec(*bg_, "SELECT 1/0");
  ASSERT_FALSE(simple.ok());
  EXPECT_EQ(simple.error(), st.error());
}

TEST_F(ErrorsTest, ClassifiesTheCodesTheStoreReactsTo) {
  auto conn = Borrow();
  ASSERT_TRUE(conn->Exec(*bg_,
                         "BEGIN; CREATE TEMP TABLE t (k int PRIMARY KEY, b bigint); "
                         "INSERT INTO t VALUES (1, 1)")
                  .ok());
  // RAISE produces the deadlock and serialization codes directly, so no second session has to
  // compete for locks.
  struct Case {
    const char* sql;
    const char* code;
    ErrorClass want;
  } cases[] = {
      {"INSERT INTO t VALUES (1, 2)", "23505", ErrorClass::kUniqueViolation},
      {"SELECT 32768::smallint", "22003", ErrorClass::kTypeProblem},
      {"SELECT 'x'::bigint", "22P02", ErrorClass::kTypeProblem},
      {"INSERT INTO t (k, b) VALUES (2, true)", "42804", ErrorClass::kTypeProblem},
      {"DO $$BEGIN RAISE USING ERRCODE = 'deadlock_detected'; END$$", "40P01",
       ErrorClass::kRetryable},
      {"DO $$BEGIN RAISE USING ERRCODE = 'serialization_failure'; END$$", "40001",
       ErrorClass::kRetryable},
      {"SELEC 1", "42601", ErrorClass::kOther},
      {"SELECT * FROM missing_table", "42P01", ErrorClass::kUndefinedTable},
  };
  for (const Case& c : cases) {
    // A failed statement aborts the transaction. Without a savepoint to return to, each later case
    // would report 25P02 instead of its own code.
    ASSERT_TRUE(conn->Exec(*bg_, "SAVEPOINT s").ok());
    auto st = conn->Exec(*bg_, c.sql, {});
    ASSERT_FALSE(st.ok()) << c.sql;
    EXPECT_EQ(st.error().code(), c.code) << c.sql;
    EXPECT_EQ(Classify(st.error()), c.want) << c.sql;
    ASSERT_TRUE(conn->Exec(*bg_, "ROLLBACK TO SAVEPOINT s").ok());
  }
  // An error made on the client side has no SQLSTATE to classify.
  EXPECT_EQ(Classify(util::Error("context canceled")), ErrorClass::kOther);
  // Also removes table t, which was created inside this transaction.
  ASSERT_TRUE(conn->Exec(*bg_, "ROLLBACK").ok());
}

TEST_F(ErrorsTest, SimpleQueryRunsEveryStatementAndStopsAtTheFirstError) {
  auto conn = Borrow();
  // Sent as a query of its own, so the table and rows 1 and 2 are committed before the failing
  // query runs.
  ASSERT_TRUE(conn->Exec(*bg_,
                         "CREATE TEMP TABLE m (x int); INSERT INTO m VALUES (1); "
                         "INSERT INTO m VALUES (2)")
                  .ok());
  auto st = conn->Exec(*bg_, "INSERT INTO m VALUES (3); SELECT 1/0; INSERT INTO m VALUES (4)");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code(), "22012");
  // A simple query is one implicit transaction: the failure undoes the first insert too.
  auto rows = conn->Query(*bg_, "SELECT x FROM m ORDER BY x", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (Rows{{"1"}, {"2"}}));
}

// The outer result tells whether the query worked, the optional inside it whether there was a row.
// An empty text is therefore a value, not a missing one.
TEST_F(ErrorsTest, QueryOneTellsNoRowsFromAnEmptyValue) {
  auto conn = Borrow();
  auto none = conn->QueryOne(*bg_, "SELECT 'x' WHERE false", {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto empty = conn->QueryOne(*bg_, "SELECT ''::text", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, std::optional<std::string>(""));
  auto param = conn->QueryOne(*bg_, "SELECT $1::text || '!'", {Param("a b")});
  ASSERT_TRUE(param.ok());
  EXPECT_EQ(*param, std::optional<std::string>("a b!"));
}

// A default-constructed Param is SQL NULL, so the server answers "t".
TEST_F(ErrorsTest, NullParameterAndZeroByte) {
  auto conn = Borrow();
  auto rows = conn->Query(*bg_, "SELECT $1::text IS NULL", {Param()});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (Rows{{"t"}}));
  // A zero byte would cut a C-string parameter short; it is refused before sending.
  auto st = conn->Exec(*bg_, "SELECT $1::text", {Param(std::string("a\0b", 3))});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "text value holds a zero byte");
  // The refusal happens on the client, so the connection stays usable.
  EXPECT_TRUE(conn->Clean());
}

}  // namespace
}  // namespace geodock::pg
