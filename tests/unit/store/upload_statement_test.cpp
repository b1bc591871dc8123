// The statement of one upload: its texts and type words follow every change of its columns,
// whether a feature's types or the type fallback made it.
#include "store/upload_statement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/upsert_statement.hpp"

namespace geodock::store {
namespace {

// Everything derived from the columns agrees with them.
void ExpectFollows(UploadStatement& s) {
  std::vector<std::string> cols, types;
  // The column map is the reference here, and its iteration order sets the order of both lists, so
  // name and type share an index.
  for (const auto& [col, word] : s.col_types()) {
    cols.push_back(col);
    types.push_back(word);
  }
  EXPECT_EQ(s.prop_cols(), cols);
  EXPECT_EQ(s.types(), types);
  EXPECT_EQ(s.sql(), sql::buildUpsertSQL(s.layer(), cols, s.col_types()));
  EXPECT_EQ(s.RowsSQL(1), s.sql());
  // Three rows is also the count the tests ask for before changing the columns, so a text kept
  // from then would differ from this freshly built one.
  EXPECT_EQ(s.RowsSQL(3), sql::buildUpsertRowsSQL(s.layer(), cols, s.col_types(), 3));
  EXPECT_EQ(s.BatchSQL(), sql::buildUpsertArraysSQL(s.layer(), cols, s.col_types()));
}

// Step by step: an integer adds "lanes"; a null adds no column; 2.5 widens "lanes" to double
// precision while "Name" is added; 7 fits the text column "ref" and 1 fits the widened "lanes";
// true adds "ok".
TEST(UploadStatementTest, TextsFollowMergedTypes) {
  UploadStatement s("roads", 4326, {{"ref", "text"}});
  ExpectFollows(s);
  struct Step {
    json::Map props;
    bool changes;
  } steps[] = {
      {{{"lanes", 2}}, true},
      {{{"lanes", 3}, {"gone", nullptr}}, false},
      {{{"lanes", json::Number{"2.5"}}, {"Name", "x"}}, true},
      {{{"ref", 7}, {"lanes", 1}}, false},
      {{{"ok", true}}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(s.sql());
    (void)s.RowsSQL(3);
    (void)s.BatchSQL();  // made under the columns before the step
    // WouldChange has to be asked first, since after Merge the same properties change nothing. It
    // must also leave the columns alone, or Merge would then return false on a step that changes
    // them.
    EXPECT_EQ(s.WouldChange(step.props), step.changes);
    EXPECT_EQ(s.Merge(step.props), step.changes);
    ExpectFollows(s);
  }
  // The order is by byte value, which puts the capital "Name" before "lanes".
  EXPECT_EQ(s.prop_cols(), (std::vector<std::string>{"Name", "lanes", "ok", "ref"}));
  EXPECT_EQ(s.types(), (std::vector<std::string>{"text", "double precision", "boolean", "text"}));
}

// Each column becomes text as soon as its callback succeeds, so a failure at "d" keeps the work
// done on "a" and "c", and a second call asks for "d" alone.
TEST(UploadStatementTest, TurnColumnsToTextStopsAtTheFirstFailure) {
  UploadStatement s("roads", 4326,
                    {{"a", "bigint"}, {"b", "text"}, {"c", "jsonb"}, {"d", "boolean"}});
  (void)s.RowsSQL(3);
  (void)s.BatchSQL();
  std::vector<std::string> asked;
  auto fail_at_d = [&](const std::string& col) -> util::Status {
    asked.push_back(col);
    if (col == "d") return util::Error("ERROR: no (SQLSTATE 42P01)");
    return util::Ok();
  };
  util::Status st = s.TurnColumnsToText(fail_at_d);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "ERROR: no (SQLSTATE 42P01)");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "c", "d"}));  // text columns are left alone
  EXPECT_EQ(s.types(), (std::vector<std::string>{"text", "text", "text", "boolean"}));
  // The texts requested before the call must be renewed on the failure path too, because two
  // columns have already changed.
  ExpectFollows(s);

  asked.clear();
  ASSERT_TRUE(s.TurnColumnsToText([&](const std::string& col) {
                 asked.push_back(col);
                 return util::Ok();
               }).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"d"}));
  EXPECT_EQ(s.types(), (std::vector<std::string>(4, "text")));
  ExpectFollows(s);
  // Text absorbs every later type.
  EXPECT_FALSE(s.Merge({{"a", 1}, {"d", true}}));
}

}  // namespace
}  // namespace geodock::store
