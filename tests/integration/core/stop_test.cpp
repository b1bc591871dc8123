// Stopping the service with signals: requests in flight finish, the listener closes at once and
// /readyz reports the stop; at the deadline or on a second signal the rest is cut, and nothing of
// a cut upload stays in its table.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "pg/pool.hpp"
#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;

constexpr char kKeepAliveReady[] = "GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = DatabaseURL();
    ASSERT_FALSE(url_.empty());
    db_ = std::make_unique<DatabaseProbe>(url_);
  }
  void Start(std::map<std::string, std::string> env = {}) { svc_ = StartService(url_, env); }
  void Signal(int signal = SIGTERM) { ASSERT_EQ(::kill(svc_->pid(), signal), 0); }
  // Once the first signal is handled, the listening socket is gone.
  bool ListenerClosed() {
    return WaitFor([&] { return !Connection(svc_->port()).ok(); }, 10s);
  }

  std::string url_;
  std::unique_ptr<DatabaseProbe> db_;
  std::unique_ptr<ServiceProcess> svc_;
};

// An upload whose body is still arriving when SIGTERM comes is answered in full; meanwhile new
// connections are refused and /readyz on a connection opened before answers 503.
TEST_F(StopTest, RequestsInFlightFinishAndReadinessReportsTheStop) {
  Start();
  const std::string layer = "stop_in_flight";
  db_->Drop(layer);
  Connection probe(svc_->port());
  ASSERT_TRUE(probe.Send(kKeepAliveReady));
  auto ready = probe.ReadReply();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->status, 200) << ready->body;

  const std::string request =
      RequestText(svc_->port(), "POST", "/layers/" + layer + "/features",
                  JSONBody(FeatureCollection(TaggedFeatures(500, "f")), "key"));
  const size_t half = request.size() / 2;
  Connection upload(svc_->port());
  ASSERT_TRUE(upload.Send(request.substr(0, half)));
  std::this_thread::sleep_for(200ms);  // the header is in: the request is in flight

  Signal();
  ASSERT_TRUE(ListenerClosed());
  ASSERT_TRUE(probe.Send(kKeepAliveReady));
  ready = probe.ReadReply();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "{\"error\":\"stopping\",\"ok\":false}\n");
  EXPECT_EQ(ready->Header("Connection"), "close") << "a reply during the stop is the last one";
  EXPECT_FALSE(svc_->WaitExit(300ms).has_value()) << "the upload is still running";

  ASSERT_TRUE(upload.Send(request.substr(half)));
  auto reply = upload.ReadReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body, "{\"mode\":\"json\",\"upserted\":500}\n");
  EXPECT_EQ(svc_->WaitExit(10s), 0) << svc_->Stderr();
  EXPECT_EQ(db_->Rows(layer), 500);
  EXPECT_NE(svc_->Stderr().find("stopped on SIGTERM (requests finished: 2, cancelled: 0)\n"),
            std::string::npos)
      << svc_->Stderr();
  db_->Drop(layer);
}

// A request that cannot finish: its body stalls, or the database holds it on a row lock after
// it has written rows of its transaction. The deadline (SHUTDOWN_TIMEOUT) cancels it and the
// process exits 0; a second signal ends the process at once with 1. Either way the table keeps
// only what was committed before.
TEST_F(StopTest, DeadlineOrSecondSignalCutsTheRestAndNothingHalfWrittenStays) {
  struct Case {
    const char* name;
    bool stall_body;  // else blocked in the database
    bool second_signal;
    int signal;
    int want_exit;
  } cases[] = {
      {"stalled body at the deadline", true, false, SIGTERM, 0},
      {"database wait at the deadline", false, false, SIGINT, 0},
      {"database wait on a second signal", false, true, SIGINT, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({{"SHUTDOWN_TIMEOUT", c.second_signal ? "60" : "1"}});
    const std::string layer = "stop_cut";
    db_->Drop(layer);
    const std::string held_feature = Feature(Point(1), R"({"key":"cut-300","seq":-1})");
    auto first = Request(svc_->port(), "POST", "/layers/" + layer + "/features",
                         JSONBody(FeatureCollection({held_feature}), "key"));
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->status, 200) << first->body;

    // A transaction of the test's own locks the row that the upload's feature 300 updates.
    auto bg = util::Context::Background();
    auto pool = pg::Pool::Open(*bg, url_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    auto lock = (*pool)->Acquire(*bg);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE((*lock)->Exec(*bg, "BEGIN").ok());
    ASSERT_TRUE(
        (*lock)->Exec(*bg, "SELECT 1 FROM " + layer + " WHERE id = 'cut-300' FOR UPDATE").ok());

    const std::string request =
        RequestText(svc_->port(), "POST", "/layers/" + layer + "/features",
                    JSONBody(FeatureCollection(TaggedFeatures(600, "cut")), "key"));
    Connection upload(svc_->port());
    if (c.stall_body) {
      ASSERT_TRUE(upload.Send(request.substr(0, request.size() / 2)));
      std::this_thread::sleep_for(200ms);
    } else {
      ASSERT_TRUE(upload.Send(request));
      ASSERT_TRUE(WaitFor([&] {
        return db_->Number("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") >
               0;
      }));
      ASSERT_TRUE(db_->Writing(layer)) << "the upload's transaction holds rows it wrote";
    }

    const auto signalled = std::chrono::steady_clock::now();
    Signal(c.signal);
    if (c.second_signal) {
      ASSERT_TRUE(ListenerClosed());
      Signal(c.signal);
    }
    EXPECT_EQ(svc_->WaitExit(10s), c.want_exit) << svc_->Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    if (!c.second_signal) {
      auto reply = upload.ReadReply(5s);
      ASSERT_TRUE(reply.has_value()) << "the cut request is answered";
      EXPECT_EQ(reply->status, 400) << reply->body;
      EXPECT_NE(svc_->Stderr().find(std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                    " (requests finished: 0, cancelled: 1)\n"),
                std::string::npos)
          << svc_->Stderr();
    } else {
      EXPECT_NE(svc_->Stderr().find(std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                    " during the stop: ending at once\n"),
                std::string::npos)
          << svc_->Stderr();
    }

    ASSERT_TRUE((*lock)->Exec(*bg, "ROLLBACK").ok());
    EXPECT_TRUE(WaitFor([&] { return db_->OpenTransactions() == 0; }));
    EXPECT_EQ(db_->Rows(layer), 1);
    EXPECT_EQ(db_->Scalar("SELECT seq FROM " + layer + " WHERE id = 'cut-300'"), "-1");
    db_->Drop(layer);
  }
}

// A large upload begun before SIGTERM is written whole under the default deadline.
TEST_F(StopTest, LargeUploadBegunBeforeTheSignalIsWrittenWhole) {
  if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  Start();
  constexpr int kFeatures = 100000;
  const std::string layer = "stop_large";
  db_->Drop(layer);
  std::optional<HttpReply> reply;
  std::thread uploader([&] {
    reply = Request(svc_->port(), "POST", "/layers/" + layer + "/features",
                    MultipartBody(FeatureCollection(TaggedFeatures(kFeatures, "big"))),
                    MultipartHeaders());
  });
  bool writing = WaitFor([&] { return db_->Writing(layer); });
  if (writing) Signal();
  uploader.join();
  ASSERT_TRUE(writing) << svc_->Stderr();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body,
            "{\"mode\":\"multipart-stream\",\"upserted\":" + std::to_string(kFeatures) + "}\n");
  EXPECT_EQ(svc_->WaitExit(30s), 0) << svc_->Stderr();
  EXPECT_EQ(db_->Rows(layer), kFeatures);
  db_->Drop(layer);
}

}  // namespace
}  // namespace geodock::test
