// Many clients uploading into one layer at once, each bringing a property column of its own, so
// that their schema changes meet in the database's locks. Every upload completes (200) with the
// whole of it in the table: one that the database ends to break a deadlock is run again. The
// retries the service logged are printed, since they depend on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <thread>

#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

constexpr int kClients = 32;
constexpr int kFeatures = 300;

struct Outcome {
  bool answered = false;
  int status = 0;
  std::string body;
};

struct Round {
  std::string name;
  std::string id_field;
  bool late_column;  // the new column first appears half-way through each upload
};

// Test names show the round by name instead of its bytes.
void PrintTo(const Round& round, std::ostream* os) { *os << round.name; }

// A collection of kFeatures tagged `tag`, whose features carry the property <tag> = k from
// the first feature on, or from the middle on.
std::string ClientCollection(const std::string& tag, int k, bool late) {
  std::string column = "\"" + tag + "\":" + std::to_string(k);
  if (!late) return FeatureCollection(TaggedFeatures(kFeatures, tag, column));
  std::vector<std::string> features = TaggedFeatures(kFeatures / 2, tag);
  for (auto& f : TaggedFeatures(kFeatures - kFeatures / 2, tag + "-late", column)) {
    features.push_back(std::move(f));
  }
  return FeatureCollection(features);
}

// Client k uploads features tagged "c<k>" with the property c<k> = k; even clients send a
// multipart stream, odd ones a JSON body. All start together.
std::vector<Outcome> UploadAtOnce(uint16_t port, const std::string& layer, const Round& round) {
  std::vector<std::string> bodies(kClients);
  for (int k = 0; k < kClients; ++k) {
    std::string tag = "c" + std::to_string(k);
    std::string fc = ClientCollection(tag, k, round.late_column);
    bodies[k] = k % 2 == 0 ? MultipartBody(fc, {{"idField", round.id_field}})
                           : JSONBody(fc, round.id_field);
  }
  std::vector<Outcome> outcomes(kClients);
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&, k] {
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      auto reply = Request(port, "POST", "/layers/" + layer + "/features", bodies[k],
                           k % 2 == 0 ? MultipartHeaders() : Headers{});
      if (reply) outcomes[k] = {true, reply->status, reply->body};
    });
  }
  for (auto& c : clients) c.join();
  return outcomes;
}

class ConcurrentUploadsTest : public ::testing::TestWithParam<Round> {};

// The service's log lines that tell of a retried upload into `layer`.
std::vector<std::string> RetryLines(const std::string& log, const std::string& layer) {
  const std::string marker = "Upload features retried: " + layer + ": ";
  std::vector<std::string> lines;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    lines.push_back(log.substr(at + marker.size(), log.find('\n', at) - at - marker.size()));
  }
  return lines;
}

TEST_P(ConcurrentUploadsTest, EveryUploadCompletesWhole) {
  if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  const Round& round = GetParam();
  const std::string layer = "load_" + round.name;
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  DatabaseProbe db(url);
  db.Drop(layer);
  auto svc = StartService(url);

  auto outcomes = UploadAtOnce(svc->port(), layer, round);

  int completed = 0;
  for (int k = 0; k < kClients; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    const Outcome& o = outcomes[k];
    ASSERT_TRUE(o.answered) << "connection lost";
    EXPECT_EQ(o.status, 200) << o.body;
    if (o.status == 200) ++completed;
    const std::string tag = "c" + std::to_string(k);
    EXPECT_EQ(db.Number("SELECT count(*) FROM \"" + layer + "\" WHERE key LIKE $1", {tag + "-%"}),
              kFeatures);
    EXPECT_EQ(db.Number("SELECT count(*) FROM \"" + layer + "\" WHERE \"" + tag + "\" = $1",
                        {std::to_string(k)}),
              round.late_column ? kFeatures - kFeatures / 2 : kFeatures);
  }
  EXPECT_EQ(db.Rows(layer), kClients * kFeatures);
  ExpectSettled(*svc, db);

  // Only a deadlock or a serialization failure is retried.
  const auto retries = RetryLines(svc->Stderr(), layer);
  std::map<std::string, int> reasons;
  for (const auto& reason : retries) {
    EXPECT_TRUE(reason.ends_with("(SQLSTATE 40P01)") || reason.ends_with("(SQLSTATE 40001)"))
        << reason;
    ++reasons[reason];
  }
  std::string summary = std::to_string(completed) + " of " + std::to_string(kClients) +
                        " uploads completed, " + std::to_string(retries.size()) + " retried (" +
                        round.name + ")";
  for (const auto& [reason, n] : reasons) summary += "\n  " + std::to_string(n) + "x " + reason;
  std::cout << summary << std::endl;
  RecordProperty("completed", completed);
  RecordProperty("retries", static_cast<int>(retries.size()));
}

// Streamed uploads that add a column after writing rows hold the table's row lock when they
// ask for the ALTER TABLE lock, so two of them can deadlock; the server ends one, and the
// service runs it again. The "late" round shows how often.
INSTANTIATE_TEST_SUITE_P(Rounds, ConcurrentUploadsTest,
                         ::testing::Values(Round{"hash_ids", "", false},
                                           Round{"id_field", "key", false},
                                           Round{"late_column", "key", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace geodock::test
