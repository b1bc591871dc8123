// Three replicas behind HAProxy on one database, as deploy/ describes: 32 clients upload at once
// (JSON bodies and multipart streams; into two shared layers with overlapping row ids and
// columns that appear as they go, and into layers of their own) while each replica in turn is
// stopped with SIGTERM and started again. Every upload answers 200, every replica exits 0
// having finished what it had begun, and the tables hold exactly the rows the clients sent:
// first with the replicas on PostgreSQL itself, then through PgBouncer in transaction mode.
// Beside it, a short test of what the load balancer relies on when a replica stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <iostream>
#include <set>
#include <thread>

#include "support/geojson.hpp"
#include "support/replica_set.hpp"
#include "support/scripts.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

constexpr int kReplicas = 3;
constexpr int kClients = 32;
constexpr int kFeatures = 150;
// Each client goes on uploading until every replica has been restarted, and at least this often.
constexpr int kMinUploads = 4;
constexpr auto kStopLimit = std::chrono::seconds(90);

// One upload a client made. Even-numbered uploads go to a shared layer with row ids from
// `first_id` on and the columns c<client> (the client's own) and r<upload> (shared by every
// client's upload of that number); odd ones to the client's own layer with ids of their own.
struct Upload {
  std::string layer;
  bool shared = false;
  int number = 0;
  int first_id = 0;
  int status = 0;
  std::string reply;
};

std::string SharedLayer(const std::string& prefix, int client) {
  return prefix + "_shared" + std::to_string(client / 2 % 2);
}
std::string OwnLayer(const std::string& prefix, int client) {
  return prefix + "_own" + std::to_string(client);
}

// Client `client`'s upload number `number`, and its body. Even clients send multipart streams,
// odd ones JSON bodies. A shared row's geometry depends only on its id, and each client writes
// only its own column and the upload number's column, so the rows end the same whatever order
// the uploads meet in.
std::pair<Upload, std::string> MakeUpload(const std::string& prefix, int client, int number) {
  Upload up;
  up.shared = number % 2 == 0;
  up.number = number;
  up.layer = up.shared ? SharedLayer(prefix, client) : OwnLayer(prefix, client);
  up.first_id = up.shared ? (client * 7 + number * 3) % 16 * 25 : number / 2 * kFeatures;
  std::vector<std::string> features;
  for (int id = up.first_id; id < up.first_id + kFeatures; ++id) {
    std::string properties =
        up.shared ? "{\"c" + std::to_string(client) + "\":" + std::to_string(client * 100000 + id) +
                        ",\"r" + std::to_string(number) + "\":" + std::to_string(number) + "}"
                  : "{\"seq\":" + std::to_string(id) + "}";
    features.push_back(
        Feature(Point(id % 360 - 180, id / 360), properties, "\"id\":" + std::to_string(id)));
  }
  const std::string fc = FeatureCollection(features);
  return {up, client % 2 == 0 ? MultipartBody(fc) : JSONBody(fc)};
}

// Every client uploads in a loop from construction until Finish() and kMinUploads are reached.
class Workload {
 public:
  Workload(uint16_t port, std::string prefix) : uploads_(kClients) {
    for (int c = 0; c < kClients; ++c) {
      clients_.emplace_back([this, port, prefix, c] { RunClient(port, prefix, c); });
    }
  }
  // Lets every client end after its current upload; returns the uploads of each.
  std::vector<std::vector<Upload>> Finish() {
    done_ = true;
    for (auto& c : clients_) c.join();
    return std::move(uploads_);
  }

 private:
  void RunClient(uint16_t port, const std::string& prefix, int client) {
    for (int n = 0; !done_ || n < kMinUploads; ++n) {
      auto [up, body] = MakeUpload(prefix, client, n);
      auto reply = Request(port, "POST", "/layers/" + up.layer + "/features", body,
                           client % 2 == 0 ? MultipartHeaders() : Headers{});
      if (reply) {
        up.status = reply->status;
        up.reply = reply->body;
      }
      uploads_[client].push_back(std::move(up));
    }
  }

  std::atomic<bool> done_{false};
  std::vector<std::vector<Upload>> uploads_;
  std::vector<std::thread> clients_;
};

// Checks every upload's reply, then each table against what the uploads wrote: the rows of each
// own layer, and in each shared layer the union of the ids, each client's column on exactly the
// ids it sent and each upload number's column on exactly the ids sent under that number.
void ExpectExactRows(DatabaseProbe& db, const std::string& prefix,
                     const std::vector<std::vector<Upload>>& uploads) {
  std::map<std::string, std::set<int>> shared_ids;
  std::map<std::pair<std::string, std::string>, std::set<int>> column_ids;  // (layer, column)
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    int own_rows = 0;
    for (const Upload& up : uploads[c]) {
      EXPECT_EQ(up.status, 200) << up.layer << " upload " << up.number << ": " << up.reply;
      EXPECT_NE(up.reply.find("\"upserted\":" + std::to_string(kFeatures)), std::string::npos)
          << up.reply;
      if (!up.shared) {
        own_rows += kFeatures;
        continue;
      }
      for (int id = up.first_id; id < up.first_id + kFeatures; ++id) {
        shared_ids[up.layer].insert(id);
        column_ids[{up.layer, "c" + std::to_string(c)}].insert(id);
        column_ids[{up.layer, "r" + std::to_string(up.number)}].insert(id);
      }
    }
    EXPECT_EQ(db.Rows(OwnLayer(prefix, c)), own_rows);
  }
  for (const auto& [layer, ids] : shared_ids) EXPECT_EQ(db.Rows(layer), std::ssize(ids)) << layer;
  for (const auto& [key, ids] : column_ids) {
    const auto& [layer, column] = key;
    // c<k> holds 100000 k + id, r<n> holds n.
    const std::string value =
        column[0] == 'c' ? "100000 * " + column.substr(1) + " + id::bigint" : column.substr(1);
    const std::string table = "\"" + layer + "\"", col = "\"" + column + "\"";
    EXPECT_EQ(db.Number("SELECT count(" + col + ") FROM " + table), std::ssize(ids))
        << layer << "." << column;
    EXPECT_EQ(db.Number("SELECT count(*) FROM " + table + " WHERE " + col + " = " + value),
              std::ssize(ids))
        << layer << "." << column;
  }
}

struct Route {
  std::string name;
  bool pgbouncer;
};
void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

class ReplicasTest : public ::testing::TestWithParam<Route> {
 protected:
  void TearDown() override {
    if (!bouncer_dir_.empty()) {
      RunQuietly(ScriptPath("pgbouncer") + " stop " + bouncer_dir_);
      RunQuietly("rm -rf '" + bouncer_dir_ + "'");
    }
  }
  // The URL the replicas use: the database's own, or PgBouncer's in front of it (four server
  // connections for the replicas' thirty).
  std::string ReplicaURL(const std::string& url) {
    if (!GetParam().pgbouncer) return url;
    char tmpl[] = "/tmp/geodock-pgbouncer.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return {};
    bouncer_dir_ = tmpl;
    return CommandOutput(ScriptPath("pgbouncer") + " start " + bouncer_dir_ + " '" + url + "' 4");
  }

  std::string bouncer_dir_;
};

TEST_P(ReplicasTest, RollingRestartsLoseNoUpload) {
  if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  const std::string prefix = "replicas_" + GetParam().name;
  DatabaseProbe db(url);
  for (int c = 0; c < kClients; ++c) db.Drop(OwnLayer(prefix, c));
  for (int s = 0; s < 2; ++s) db.Drop(prefix + "_shared" + std::to_string(s));
  const std::string replica_url = ReplicaURL(url);
  ASSERT_FALSE(replica_url.empty()) << "PgBouncer did not start";
  ReplicaSet replicas(kReplicas, replica_url);
  ASSERT_EQ(replicas.error(), "");

  Workload workload(replicas.port(), prefix);
  for (int i = 0; i < kReplicas; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // uploads in flight on every replica
    EXPECT_EQ(replicas.Stop(i, kStopLimit), 0) << replicas.Log(i);
    ASSERT_TRUE(replicas.Start(i)) << replicas.Log(i);
    // HAProxy takes it back after two good checks, a second apart.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  auto uploads = workload.Finish();

  for (int i = 0; i < kReplicas; ++i) {
    EXPECT_EQ(replicas.Stop(i, kStopLimit), 0) << replicas.Log(i);
    // Each stop let the uploads in flight finish: none was cut.
    const std::string log = replicas.Log(i);
    for (size_t at = log.find("stopped on SIGTERM"); at != std::string::npos;
         at = log.find("stopped on SIGTERM", at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_NE(line.find("cancelled: 0)"), std::string::npos) << line;
      std::cout << "replica " << i << ": " << line << std::endl;
    }
  }
  size_t total = 0;
  for (const auto& client : uploads) total += client.size();
  std::cout << total << " uploads through " << GetParam().name << std::endl;
  ExpectExactRows(db, prefix, uploads);
  if (HasFailure()) std::cout << "HAProxy's log:\n" << replicas.BalancerLog() << std::endl;
  EXPECT_EQ(db.OpenTransactions(), 0);
}

// What the load balancer relies on when a replica stops: a connection is either refused (then
// it goes to another replica) or answered. The connections the system had completed but the
// service not yet accepted when the stop began are served, not reset with their request sent.
TEST(ReplicaStopTest, EveryConnectionTakenIsAnswered) {
  using namespace std::chrono_literals;
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  DatabaseProbe db(url);
  const std::string layer = "replica_stop_taken";
  db.Drop(layer);
  auto svc = StartService(url);
  // An upload whose body is held back keeps the stop waiting while connections go on arriving.
  const std::string upload = RequestText(svc->port(), "POST", "/layers/" + layer + "/features",
                                         JSONBody(FeatureCollection(TaggedFeatures(10, "t"))));
  Connection slow(svc->port());
  ASSERT_TRUE(slow.Send(upload.substr(0, upload.size() / 2)));

  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, unanswered{0}, refused{0};
  std::vector<std::thread> clients;
  // Two clients: enough that connections are always arriving. Between the service's last look at
  // its queue and the listener's closing there are microseconds in which a connection can still
  // be completed and then reset; more clients would meet that window on a loaded machine.
  for (int c = 0; c < 2; ++c) {
    clients.emplace_back([&] {
      while (!done) {
        Connection conn(svc->port());
        if (!conn.ok()) {
          ++refused;
          continue;
        }
        const bool replied = conn.Send(RequestText(svc->port(), "GET", "/healthz")) &&
                             conn.ReadReply(10s).has_value();
        ++(replied ? answered : unanswered);
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  ::kill(svc->pid(), SIGTERM);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(slow.Send(upload.substr(upload.size() / 2)));
  auto reply = slow.ReadReply();
  done = true;
  for (auto& c : clients) c.join();

  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(svc->WaitExit(10s), 0) << svc->Stderr();
  EXPECT_EQ(unanswered, 0) << answered << " answered, " << refused << " refused";
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);
  db.Drop(layer);
}

INSTANTIATE_TEST_SUITE_P(Routes, ReplicasTest,
                         ::testing::Values(Route{"direct", false}, Route{"pgbouncer", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace geodock::test
