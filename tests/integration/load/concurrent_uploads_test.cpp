// Many clients uploading into one layer at once, each bringing a property column of its own, so
// that their schema changes meet in the database's locks. Every answer is a 200 with the whole
// upload in the table, or a 400 with nothing of it; none is a 5xx or a lost connection. The
// failures and their reasons are printed, since they depend on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "integration/faults/upload_fixture.hpp"

namespace geodock::test {
namespace {

constexpr int kClients = 32;
constexpr int kFeatures = 300;

struct Outcome {
  bool answered = false;
  int status = 0;
  std::string body;
};

// Client k uploads features tagged "c<k>" with the property c<k> = k; even clients send a
// multipart stream, odd ones a JSON body. All start together.
std::vector<Outcome> UploadAtOnce(uint16_t port, const std::string& layer,
                                  const std::string& id_field) {
  std::vector<std::string> bodies(kClients);
  for (int k = 0; k < kClients; ++k) {
    std::string tag = "c" + std::to_string(k);
    std::string fc = Collection(kFeatures, tag, "\"" + tag + "\":" + std::to_string(k));
    bodies[k] = k % 2 == 0 ? MultipartBody(fc, id_field) : JSONBody(fc, id_field);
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

class ConcurrentUploadsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ConcurrentUploadsTest, EveryUploadIsWholeOrAbsent) {
  if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  const std::string id_field = GetParam();
  const std::string layer = "load_" + (id_field.empty() ? std::string("hash") : id_field);
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  DatabaseProbe db(url);
  db.Drop(layer);
  auto svc = StartService(url);

  auto outcomes = UploadAtOnce(svc->port(), layer, id_field);

  std::map<std::string, int> failures;
  int completed = 0;
  for (int k = 0; k < kClients; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    const Outcome& o = outcomes[k];
    ASSERT_TRUE(o.answered) << "connection lost";
    ASSERT_TRUE(o.status == 200 || o.status == 400) << o.status << " " << o.body;
    const std::string tag = "c" + std::to_string(k);
    const long rows =
        db.Number("SELECT count(*) FROM \"" + layer + "\" WHERE key LIKE $1", {tag + "-%"});
    const std::string column = db.Scalar(
        "SELECT count(*) FROM information_schema.columns WHERE table_name = $1 AND "
        "column_name = $2",
        {layer, tag});
    if (o.status == 200) {
      ++completed;
      EXPECT_EQ(rows, kFeatures);
      EXPECT_EQ(db.Number("SELECT count(*) FROM \"" + layer + "\" WHERE \"" + tag + "\" = $1",
                          {std::to_string(k)}),
                kFeatures);
    } else {
      ++failures[o.body];
      EXPECT_EQ(rows, 0) << o.body;
      EXPECT_EQ(column, "0") << "a failed upload keeps no column: " << o.body;
    }
  }
  ExpectSettled(*svc, db);

  std::string summary = std::to_string(completed) + " of " + std::to_string(kClients) +
                        " uploads completed (idField \"" + id_field + "\")";
  for (const auto& [reason, n] : failures) summary += "\n  " + std::to_string(n) + "x " + reason;
  std::cout << summary << std::endl;
  RecordProperty("completed", completed);
}

INSTANTIATE_TEST_SUITE_P(IdField, ConcurrentUploadsTest, ::testing::Values("", "key"),
                         [](const auto& info) { return info.param.empty() ? "none" : "key"; });

}  // namespace
}  // namespace geodock::test
