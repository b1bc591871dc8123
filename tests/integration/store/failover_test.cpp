// Uploads through the failover wait of store::Database: one whose backend is ended in the
// middle, and one that meets a server switched read-only, are run again from the start and
// complete; a server that stays read-only past the wait gets the unavailable error and keeps
// nothing.
#include "store/failover.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "sql/identifiers.hpp"
#include "store/database.hpp"
#include "store/drivers.hpp"
#include "store/layer_versions.hpp"
#include "store/layers.hpp"
#include "support/gated_source.hpp"
#include "support/geojson.hpp"
#include "support/scratch_cluster.hpp"
#include "support/store_fixture.hpp"
#include "support/wait.hpp"

namespace geodock::store {
namespace {

using namespace std::chrono_literals;
using test::FeatureCollection;
using test::TaggedFeatures;

constexpr int kFeatures = 50;

// The collection text split after its first feature, and whole.
struct Collection {
  std::string head, tail, whole;
};
Collection Split(const std::string& tag) {
  auto features = TaggedFeatures(kFeatures, tag);
  Collection c;
  c.head = R"({"type":"FeatureCollection","features":[)" + features[0] + ",";
  for (size_t i = 1; i < features.size(); ++i) {
    c.tail += features[i] + (i + 1 < features.size() ? "," : "]}");
  }
  c.whole = c.head + c.tail;
  return c;
}

class FailoverTest : public test::UploadTest {
 protected:
  int64_t Rows(const std::string& layer) {
    auto rows = Query("SELECT count(*) FROM " + sql::QI(layer));
    return rows.empty() ? -1 : std::stoll(rows[0][0].value_or("-1"));
  }
};

// The backend of a half-written upload is ended (as when the primary goes): the upload runs
// again on a new connection and every feature is written once.
TEST_F(FailoverTest, UploadWhoseBackendIsEndedMidwayRunsAgainAndCompletes) {
  const std::string layer = Layer("failover_terminated");
  ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
  ASSERT_TRUE(Query("INSERT INTO " + sql::QI(layer) + " VALUES ('held', 'POINT(0 0)')").empty());
  Database db = Database::WithFailover(*db_, *db_, {.wait = 20s});
  const Collection collection = Split("t");

  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  int runs = 0;
  UpsertCount result;
  std::thread upload([&] {
    auto st = db.Repeating(bg_, [&] {
      ++runs;
      if (runs == 1) {
        test::GatedSource source(collection.head, collection.tail, gate);
        result = UpsertFeatureCollectionStream(*bg_, db, layer, 4326, "", source,
                                               {WriteMode::kOneAtATime});
      } else {
        json::StringSource source(collection.whole);
        result = UpsertFeatureCollectionStream(*bg_, db, layer, 4326, "", source, {});
      }
      return result.status;
    });
    result.status = st;
  });

  // The upload's first row is written inside its open transaction: end that backend.
  std::string pid;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        auto rows = Query(
            "SELECT pid::text FROM pg_locks WHERE relation = to_regclass($1) AND "
            "mode = 'RowExclusiveLock' AND granted",
            {sql::QI(layer)});
        if (rows.size() == 1) pid = rows[0][0].value_or("");
        return !pid.empty();
      },
      30s));
  EXPECT_EQ(Query("SELECT pg_terminate_backend($1::int)::text", {pid})[0][0], "true");
  open.set_value();
  upload.join();

  ASSERT_TRUE(result.status.ok()) << result.status.error().message();
  EXPECT_EQ(result.count, kFeatures);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Rows(layer), kFeatures + 1);
  auto counts = db.Failovers();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->failovers, 1u);
  EXPECT_EQ(counts->repeated, 1u);
}

// A cluster of the test's own, since it is switched read-only as a demoted primary would be.
class ReadOnlyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cluster_.url().empty()) << "scripts/pg could not start a cluster";
    auto pool = pg::Pool::Open(*bg_, cluster_.url());
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    auto admin = pg::Pool::Open(*bg_, cluster_.url());
    ASSERT_TRUE(admin.ok()) << admin.error().message();
    admin_ = std::move(*admin);
    // Writes bump their layer's version, kept in a table that start-up makes.
    auto versions = EnsureLayerVersions(*bg_, *pool_);
    ASSERT_TRUE(versions.ok()) << versions.error().message();
  }

  // Switches the whole server (sessions already open included) read-only or back.
  void SetReadOnly(bool on) {
    // ALTER SYSTEM runs outside a transaction: a statement of its own.
    ASSERT_TRUE(admin_
                    ->Exec(*bg_, std::string("ALTER SYSTEM SET default_transaction_read_only = ") +
                                     (on ? "on" : "off"))
                    .ok());
    ASSERT_TRUE(admin_->Exec(*bg_, "SELECT pg_reload_conf()").ok());
    // Wait until a new session sees it.
    ASSERT_TRUE(test::WaitFor(
        [&] {
          auto conn = pg::Conn::Connect(*bg_, *pg::ParseConnInfo(cluster_.url()));
          if (!conn.ok()) return false;
          auto v = (*conn)->QueryOne(*bg_, "SHOW default_transaction_read_only", {});
          return v.ok() && v->value_or("") == (on ? "on" : "off");
        },
        10s));
  }

  UpsertCount Upload(Database db, const std::string& layer, const std::string& tag) {
    UpsertCount result;
    auto st = db.Repeating(bg_, [&] {
      const std::string text = FeatureCollection(TaggedFeatures(kFeatures, tag));
      json::StringSource source(text);
      result = UpsertFeatureCollectionStream(*bg_, db, layer, 4326, "", source, {});
      return result.status;
    });
    result.status = st;
    return result;
  }

  std::string Count(const std::string& layer) {
    auto n = admin_->QueryOne(*bg_, "SELECT count(*)::text FROM " + sql::QI(layer), {});
    return n.ok() ? n->value_or("") : n.error().message();
  }

  std::shared_ptr<util::Context> bg_ = util::Context::Background();
  test::ScratchCluster cluster_;
  std::unique_ptr<pg::Pool> pool_, admin_;
};

TEST_F(ReadOnlyServerTest, UploadWaitsForTheServerToTakeWritesAgain) {
  const std::string layer = "failover_read_only";
  ASSERT_TRUE(EnsureLayer(*bg_, *pool_, layer).ok());  // leaves an idle connection in the pool

  // Read-only past the wait: the unavailable error, nothing written.
  SetReadOnly(true);
  const auto start = std::chrono::steady_clock::now();
  auto refused = Upload(Database::WithFailover(*pool_, *pool_, {.wait = 1s}), layer, "refused");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.status.error().message(),
            "database unavailable: no primary answered within 1 s: database is read-only");
  EXPECT_EQ(Count(layer), "0");

  // Writable again within the wait: the upload completes.
  Database db = Database::WithFailover(*pool_, *pool_, {.wait = 30s});
  std::thread back([&] {
    std::this_thread::sleep_for(1500ms);
    SetReadOnly(false);
  });
  auto result = Upload(db, layer, "waited");
  back.join();
  ASSERT_TRUE(result.status.ok()) << result.status.error().message();
  EXPECT_EQ(result.count, kFeatures);
  EXPECT_EQ(Count(layer), std::to_string(kFeatures));
  EXPECT_EQ(db.Failovers()->repeated, 1u);
  EXPECT_GT(db.Failovers()->waited_seconds, 0.5);
}

}  // namespace
}  // namespace geodock::store
