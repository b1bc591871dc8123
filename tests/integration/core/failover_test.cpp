// Two geodock replicas on a primary and a synchronous streaming standby, clients uploading all
// along (JSON and multipart, shared layers, new columns): the primary is killed with SIGKILL and
// the standby promoted; the old primary comes back as a standby of the new one; then a planned
// switchover moves the primary back. Every upload answers 200, every row of every answered
// upload is on the last primary, the replicas never restart, and /readyz goes 503 -> 200.
// /ogc reads go to the standby meanwhile. Long test: clusters of its own, a few dozen seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/database_probe.hpp"
#include "support/geojson.hpp"
#include "support/http_client.hpp"
#include "support/scripts.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLayers = 4;
constexpr int kFeaturesPerUpload = 40;

// A PostgreSQL server of the test's own, started as a primary or as a standby of another.
class Server {
 public:
  explicit Server(std::string dir) : dir_(std::move(dir)) {}
  ~Server() {
    Stop();
    RunQuietly("rm -rf '" + dir_ + "'");
  }
  bool StartPrimary() { return Remember(CommandOutput(ScriptPath("pg") + " start " + dir_)); }
  // A new standby of `primary` (any earlier data of this server is discarded first).
  bool StartStandbyOf(const Server& primary) {
    RunQuietly("rm -rf '" + dir_ + "/data'");
    return Remember(
        CommandOutput(ScriptPath("pg") + " standby " + dir_ + " " + primary.dir_ + " --fast"));
  }
  bool Promote() { return RunQuietly(ScriptPath("pg") + " promote " + dir_); }
  bool Stop() { return RunQuietly(ScriptPath("pg") + " stop " + dir_); }
  // SIGKILL to the postmaster: the server is gone at once, without a shutdown checkpoint.
  bool Kill() {
    std::ifstream pidfile(dir_ + "/data/postmaster.pid");
    pid_t pid = 0;
    if (!(pidfile >> pid) || pid <= 0) return false;
    return ::kill(pid, SIGKILL) == 0;
  }
  const std::string& url() const { return url_; }
  std::string port() const {
    std::ifstream in(dir_ + "/port");
    std::string p;
    in >> p;
    return p;
  }

 private:
  bool Remember(std::string url) {
    url_ = std::move(url);
    return !url_.empty();
  }
  std::string dir_;
  std::string url_;
};

std::string TempDir(const char* name) {
  std::string tmpl = std::string("/tmp/geodock-") + name + ".XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : "";
}

struct Answer {
  int status = 0;
  std::string body;
  std::string layer, tag;
  Clock::time_point start, end;
};

class FailoverClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  }

  // Uploads from `clients` threads until `stop`, each answer recorded.
  void Upload(int client, uint16_t port, std::atomic<bool>& stop) {
    for (int round = 0; !stop.load(); ++round) {
      Answer a;
      a.layer = "failover_" + std::to_string((client + round) % kLayers);
      a.tag = "c" + std::to_string(client) + "r" + std::to_string(round);
      // A column new to the layer now and then, so that uploads change the table's shape too.
      const std::string extra = "\"col_" + std::to_string(client % 5) + "_" +
                                std::to_string(round % 3) + "\":" + std::to_string(round);
      const std::string collection =
          FeatureCollection(TaggedFeatures(kFeaturesPerUpload, a.tag, extra));
      const bool multipart = (client + round) % 2 == 1;
      a.start = Clock::now();
      auto reply =
          multipart ? Request(port, "POST", "/layers/" + a.layer + "/features",
                              MultipartBody(collection, {{"idField", "key"}}), MultipartHeaders())
                    : Request(port, "POST", "/layers/" + a.layer + "/features",
                              JSONBody(collection, "key"));
      a.end = Clock::now();
      if (reply) {
        a.status = reply->status;
        a.body = reply->body;
      }
      std::lock_guard lock(mu_);
      answers_.push_back(std::move(a));
    }
  }

  std::mutex mu_;
  std::vector<Answer> answers_;
};

bool Ready(uint16_t port) {
  auto r = Request(port, "GET", "/readyz");
  return r && r->status == 200;
}

TEST_F(FailoverClusterTest, UploadsRideOutAKilledPrimaryAndASwitchover) {
  Server a(TempDir("failover-a")), b(TempDir("failover-b"));
  // The primary keeps fsync (its commits must be durable); the standby is a copy.
  ASSERT_TRUE(a.StartPrimary());
  ASSERT_TRUE(b.StartStandbyOf(a));
  DatabaseProbe on_a(a.url());
  // Synchronous: a COMMIT answers once the standby has written it, so a killed primary loses no
  // answered upload.
  // ALTER SYSTEM runs outside a transaction: one statement each.
  ASSERT_TRUE(on_a.Exec("ALTER SYSTEM SET synchronous_standby_names = '*'"));
  ASSERT_TRUE(on_a.Exec("ALTER SYSTEM SET synchronous_commit = 'remote_write'"));
  ASSERT_TRUE(on_a.Exec("SELECT pg_reload_conf()"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return on_a.Scalar(
                   "SELECT count(*) FROM pg_stat_replication "
                   "WHERE sync_state = 'sync'") == "1";
      },
      30s));

  const std::string hosts = "host=127.0.0.1,127.0.0.1 port=" + a.port() + "," + b.port();
  const std::string user = on_a.Scalar("SELECT current_user");
  const std::string common = " dbname=gis user=" + user + " sslmode=disable connect_timeout=3";
  std::map<std::string, std::string> env = {
      {"FAILOVER_WAIT", "60"},
      {"READ_DATABASE_URL", hosts + common + " target_session_attrs=prefer-standby"}};
  const std::string write_url = hosts + common + " target_session_attrs=read-write";
  auto one = StartService(write_url, env);
  auto two = StartService(write_url, env);
  ASSERT_TRUE(Ready(one->port()) && Ready(two->port()));

  const int clients = std::getenv("GEODOCK_FAILOVER_CLIENTS")
                          ? std::atoi(std::getenv("GEODOCK_FAILOVER_CLIENTS"))
                          : 8;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    const uint16_t port = c % 2 == 0 ? one->port() : two->port();
    threads.emplace_back([&, c, port] { Upload(c, port, stop); });
  }
  // Readiness as a load balancer sees it, sampled throughout.
  std::vector<int> readiness;
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      auto r = Request(one->port(), "GET", "/readyz");
      int status = r ? r->status : 0;
      if (readiness.empty() || readiness.back() != status) readiness.push_back(status);
      std::this_thread::sleep_for(100ms);
    }
  });

  // Reads from the standby while the primary takes the uploads.
  std::this_thread::sleep_for(2s);
  int reads_ok = 0;
  for (int i = 0; i < 20; ++i) {
    auto r = Request(two->port(), "GET", "/ogc/collections/failover_0/items?limit=5");
    if (r && r->status == 200) ++reads_ok;
  }
  DatabaseProbe on_b(b.url());
  const long readers_on_standby = on_b.Number(
      "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND "
      "pid <> pg_backend_pid()");
  std::cout << "reads from the standby under load: " << reads_ok << "/20 answered 200; "
            << readers_on_standby << " service connections on the standby\n";
  EXPECT_EQ(reads_ok, 20);
  EXPECT_GE(readers_on_standby, 1);

  // 1. The primary dies; a second later the standby is promoted.
  const auto killed_at = Clock::now();
  ASSERT_TRUE(a.Kill());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(b.Promote());
  EXPECT_TRUE(WaitFor([&] { return Ready(one->port()); }, 30s));
  const auto promoted_at = Clock::now();
  std::this_thread::sleep_for(2s);

  // 2. The old primary comes back as a standby of the new one (copied anew, since it may hold
  //    WAL the new primary never had); 3. a planned switchover makes it the primary again.
  ASSERT_TRUE(a.StartStandbyOf(b));
  ASSERT_TRUE(on_b.Exec("ALTER SYSTEM SET synchronous_standby_names = '*'"));
  ASSERT_TRUE(on_b.Exec("SELECT pg_reload_conf()"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return on_b.Scalar(
                   "SELECT count(*) FROM pg_stat_replication "
                   "WHERE sync_state = 'sync'") == "1";
      },
      30s));
  std::this_thread::sleep_for(1s);
  const auto switched_at = Clock::now();
  ASSERT_TRUE(b.Stop());  // a clean stop hands every WAL record to the standby first
  ASSERT_TRUE(a.Promote());
  const auto switch_done = Clock::now();
  DatabaseProbe last(a.url());
  EXPECT_TRUE(WaitFor([&] { return Ready(one->port()); }, 30s));
  std::this_thread::sleep_for(2s);
  stop = true;
  for (auto& t : threads) t.join();
  watching = false;
  watcher.join();

  // Every upload answered 200, and every row of it is on the last primary.
  int answered = 0;
  // Seconds taken by the uploads in flight while there was no primary.
  std::vector<double> waited, switched;
  for (const auto& ans : answers_) {
    SCOPED_TRACE(ans.layer + " " + ans.tag);
    EXPECT_EQ(ans.status, 200) << ans.body;
    if (ans.status != 200) continue;
    ++answered;
    EXPECT_EQ(last.Number("SELECT count(*) FROM \"" + ans.layer + "\" WHERE id LIKE $1",
                          {ans.tag + "-%"}),
              kFeaturesPerUpload);
    const double took = std::chrono::duration<double>(ans.end - ans.start).count();
    if (ans.start <= promoted_at && ans.end >= killed_at) waited.push_back(took);
    if (ans.start <= switch_done && ans.end >= switched_at) switched.push_back(took);
  }
  auto summary = [](std::vector<double> v) {
    if (v.empty()) return std::string("none");
    std::sort(v.begin(), v.end());
    return std::to_string(v.size()) + " uploads, median " + std::to_string(v[v.size() / 2]) +
           " s, max " + std::to_string(v.back()) + " s";
  };
  std::cout << answers_.size() << " uploads by " << clients << " clients, " << answered
            << " answered 200\n"
            << "in flight at the kill (ready on a new primary "
            << std::chrono::duration<double>(promoted_at - killed_at).count()
            << " s later): " << summary(waited) << "\n"
            << "in flight at the switchover ("
            << std::chrono::duration<double>(switch_done - switched_at).count()
            << " s without a primary): " << summary(switched) << "\n";
  EXPECT_FALSE(waited.empty()) << "no upload was in flight when the primary died";

  // The replicas ran throughout; readiness went 503 and back to 200.
  EXPECT_FALSE(one->WaitExit(0ms).has_value()) << one->Stderr();
  EXPECT_FALSE(two->WaitExit(0ms).has_value()) << two->Stderr();
  std::string seen;
  for (int s : readiness) seen += std::to_string(s) + " ";
  std::cout << "readiness of replica 1: " << seen << "\n";
  ASSERT_GE(readiness.size(), 3u) << seen;
  EXPECT_EQ(readiness.front(), 200);
  EXPECT_NE(std::find(readiness.begin(), readiness.end(), 503), readiness.end()) << seen;
  EXPECT_EQ(readiness.back(), 200);
  auto metrics = Request(one->port(), "GET", "/metrics");
  ASSERT_TRUE(metrics.has_value());
  for (const char* series : {"geodock_db_failovers_total", "geodock_db_requests_repeated_total",
                             "geodock_db_failover_wait_seconds_total"}) {
    auto at = metrics->body.find(std::string("\n") + series + " ");
    ASSERT_NE(at, std::string::npos) << series;
    std::cout << metrics->body.substr(at + 1, metrics->body.find('\n', at + 1) - at - 1) << "\n";
  }
}

}  // namespace
}  // namespace geodock::test
