// Collection drivers under the writers' table lock, and a streamed upload that the database ends
// to break a deadlock, run again and completed. The deadlock is made on purpose: another
// transaction that holds the table's row lock asks for the whole table while the upload, having
// written a row, adds a column.
#include "store/upload_retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sql/identifiers.hpp"
#include "store/layers.hpp"
#include "support/gated_source.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"
#include "support/upload_bodies.hpp"
#include "support/wait.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::GatedSource;
using test::Name;
using test::Point;
using test::Via;
using test::WaitFor;

using namespace std::chrono_literals;

class UploadRetryTest : public test::UploadTest {
 protected:
  // The sessions that hold (`granted`) or wait for `mode` on the table `layer`, by process id.
  std::vector<std::string> Sessions(const std::string& layer, const std::string& mode,
                                    bool granted) {
    std::vector<std::string> pids;
    for (const auto& row :
         Query("SELECT pid::text FROM pg_locks WHERE relation = to_regclass($1) AND mode = $2 "
               "AND granted = $3::boolean ORDER BY pid",
               {sql::QI(layer), mode, granted ? "true" : "false"})) {
      pids.push_back(row[0].value_or(""));
    }
    return pids;
  }

  // A session of its own inside a transaction, and its process id.
  struct Session {
    pg::PooledConn conn;
    std::string pid;
  };
  Session Begin(const std::string& sql) {
    auto conn = db_->Acquire(*bg_);
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE((*conn)->Exec(*bg_, "BEGIN; " + sql).ok()) << sql;
    auto pid = (*conn)->QueryOne(*bg_, "SELECT pg_backend_pid()::text", {});
    EXPECT_TRUE(pid.ok() && pid->has_value());
    return {std::move(*conn), pid.ok() ? pid->value_or("") : ""};
  }
};

// Under TableLock::kWriters a driver's first lock on the table is SHARE ROW EXCLUSIVE: it waits
// for a session holding SHARE (which lets the table be ensured) before any schema change.
TEST_F(UploadRetryTest, DriversUnderTheWritersLockWaitForTheTableFirst) {
  for (Via via : {Via::kBody, Via::kStream}) {
    SCOPED_TRACE(Name(via));
    const std::string layer = Layer("locked_upload");
    ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
    Session holder = Begin("LOCK TABLE " + sql::QI(layer) + " IN SHARE MODE");

    const std::string geojson =
        FeatureCollection({Feature(Point(1), R"({"a":1})"), Feature(Point(2), R"({"b":"x"})")});
    UpsertCount result;
    std::thread upload([&] {
      if (via == Via::kStream) {
        json::StringSource source(geojson);
        result = UpsertFeatureCollectionStream(*bg_, *db_, layer, 4326, "", source, {},
                                               TableLock::kWriters);
      } else {
        auto req = feature::DecodeUpsertFCRequest(test::JSONBody(geojson));
        result = UpsertFeatureCollection(*bg_, *db_, layer, 4326, "", req->geojson, {},
                                         TableLock::kWriters);
      }
    });
    EXPECT_TRUE(
        WaitFor([&] { return Sessions(layer, "ShareRowExclusiveLock", false).size() == 1; }, 30s));
    EXPECT_TRUE(holder.conn->Exec(*bg_, "COMMIT").ok());
    upload.join();
    ASSERT_TRUE(result.status.ok()) << result.status.error().message();
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(Dump(layer).size(), 2u);
  }
}

TEST_F(UploadRetryTest, DeadlockedStreamRunsAgainAndCompletes) {
  const std::string layer = Layer("retried_upload");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  // A layer holding rows: an upload into an empty one has the table to itself from the start.
  ASSERT_TRUE(Query("INSERT INTO " + sql::QI(layer) + " VALUES ('held', 'POINT(0 0)')").empty());

  // The first feature brings no column and is written at once; the second brings one.
  const std::string head =
      R"({"type":"FeatureCollection","features":[)" + Feature(Point(1), "{}") + ",";
  const std::string tail = Feature(Point(2), R"({"late":"x"})") + "]}";
  const std::string whole = head + tail;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::vector<TableLock> runs;
  auto attempt = [&](TableLock lock) {
    runs.push_back(lock);
    if (runs.size() > 1) {
      json::StringSource source(whole);
      return UpsertFeatureCollectionStream(*bg_, *db_, layer, 4326, "", source, {}, lock);
    }
    GatedSource source(head, tail, gate);
    return UpsertFeatureCollectionStream(*bg_, *db_, layer, 4326, "", source,
                                         {WriteMode::kOneAtATime}, lock);
  };
  std::vector<std::string> retried;
  UpsertCount result;
  std::thread upload([&] {
    result = RetryUpload(*bg_, attempt, [&](const util::Error& e) { retried.push_back(e.code()); });
  });

  // With its first row written the upload holds the table's row lock. Another writer takes it
  // too, then asks for the whole table and waits behind the upload. The upload, asking last,
  // closes the cycle: the server ends it at once.
  std::optional<Session> writer;
  std::thread whole_table;
  util::Status whole_table_lock;
  bool staged = WaitFor([&] { return Sessions(layer, "RowExclusiveLock", true).size() == 1; }, 30s);
  if (staged) {
    writer = Begin("LOCK TABLE " + sql::QI(layer) + " IN ROW EXCLUSIVE MODE");
    whole_table = std::thread([&] {
      whole_table_lock =
          writer->conn->Exec(*bg_, "LOCK TABLE " + sql::QI(layer) + " IN ACCESS EXCLUSIVE MODE");
    });
    const std::vector<std::string> just_writer{writer->pid};
    staged =
        WaitFor([&] { return Sessions(layer, "AccessExclusiveLock", false) == just_writer; }, 30s);
  }
  EXPECT_TRUE(staged) << "the upload and the other writer never met as planned";
  // The upload reads on and asks for the table to add its column: a deadlock.
  open.set_value();
  if (whole_table.joinable()) whole_table.join();
  if (writer) {
    EXPECT_TRUE(whole_table_lock.ok()) << whole_table_lock.error().message();
    EXPECT_TRUE(writer->conn->Exec(*bg_, "COMMIT").ok());
  }
  upload.join();

  ASSERT_TRUE(result.status.ok()) << result.status.error().message();
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(runs, (std::vector<TableLock>{TableLock::kNone, TableLock::kWriters}));
  EXPECT_EQ(retried, std::vector<std::string>{"40P01"});
  auto rows = Query("SELECT count(*), count(late) FROM " + sql::QI(layer));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "3");
  EXPECT_EQ(rows[0][1], "1");
}

}  // namespace
}  // namespace geodock::store
