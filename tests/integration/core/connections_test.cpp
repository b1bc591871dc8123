// What the service does with connections that send too little or hold on: header and idle
// timeouts, thousands of stalled connections, and running out of file descriptors.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "support/descriptors.hpp"
#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kKeepAliveHealth[] = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time the process has used so far, in clock ticks (user and system).
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// The number of open descriptors of a process, and the lowest number free for its next one.
std::pair<int, int> OpenDescriptors(pid_t pid) {
  std::set<int> open;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') open.insert(std::atoi(e->d_name));
    }
    ::closedir(d);
  }
  int lowest_free = 0;
  while (open.count(lowest_free)) ++lowest_free;
  return {static_cast<int>(open.size()), lowest_free};
}

// Each case runs on a thread of its own, so the test takes as long as the slowest case.
// READ_HEADER_TIMEOUT is 1 s and IDLE_TIMEOUT 2 s.
TEST(ConnectionTimeoutTest, HeaderAndIdleTimeoutsCloseConnectionsButSlowBodiesGoOn) {
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  DatabaseProbe db(url);
  const std::string layer = "timeouts_slow_body";
  db.Drop(layer);
  auto svc = StartService(url, {{"READ_HEADER_TIMEOUT", "1"}, {"IDLE_TIMEOUT", "2"}});
  const uint16_t port = svc->port();

  // Seconds from `start` until the server closes the connection; -1 when it stays open 5 s.
  auto closed_after = [](Connection& conn, Clock::time_point start) {
    return conn.WaitClosed(5s) ? SecondsSince(start) : -1.0;
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"a new connection that sends nothing is closed by the header timeout",
       [&] {
         Connection conn(port);
         double t = closed_after(conn, Clock::now());
         EXPECT_GE(t, 0.8);
         EXPECT_LE(t, 2.5);
       }},
      {"a header trickling in is closed by the header timeout though bytes keep coming",
       [&] {
         Connection conn(port);
         auto start = Clock::now();
         std::string header = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
         for (char c : header) {
           if (!conn.Send(std::string(1, c))) break;
           std::this_thread::sleep_for(100ms);
           if (SecondsSince(start) > 2) break;
         }
         double t = closed_after(conn, start);
         EXPECT_GE(t, 0.8);
         EXPECT_LE(t, 2.5);
       }},
      {"a kept-alive connection is closed by the idle timeout after its reply",
       [&] {
         Connection conn(port);
         ASSERT_TRUE(conn.Send(kKeepAliveHealth));
         ASSERT_TRUE(conn.ReadReply().has_value());
         double t = closed_after(conn, Clock::now());
         EXPECT_GE(t, 1.8) << "idle time is not header time";
         EXPECT_LE(t, 3.5);
       }},
      {"a kept-alive connection's next header, begun while idle, has the header timeout",
       [&] {
         Connection conn(port);
         ASSERT_TRUE(conn.Send(kKeepAliveHealth));
         ASSERT_TRUE(conn.ReadReply().has_value());
         std::this_thread::sleep_for(1200ms);
         auto first_byte = Clock::now();
         ASSERT_TRUE(conn.Send("GET /healthz HTTP/1.1\r\n"));
         double t = closed_after(conn, first_byte);
         EXPECT_GE(t, 0.8) << "the header time begins with its first byte";
         EXPECT_LE(t, 1.5);
       }},
      {"a kept-alive connection in use stays open",
       [&] {
         Connection conn(port);
         for (int i = 0; i < 5; ++i) {
           ASSERT_TRUE(conn.Send(kKeepAliveHealth)) << i;
           auto reply = conn.ReadReply(5s);
           ASSERT_TRUE(reply.has_value()) << i;
           EXPECT_EQ(reply->status, 200);
           std::this_thread::sleep_for(900ms);
         }
       }},
      {"a body arriving slowly is read to its end",
       [&] {
         const std::string request =
             RequestText(port, "POST", "/layers/" + layer + "/features",
                         JSONBody(FeatureCollection(TaggedFeatures(50, "slow"))));
         Connection conn(port);
         const size_t body_start = request.find("\r\n\r\n") + 4;
         ASSERT_TRUE(conn.Send(request.substr(0, body_start)));
         const size_t piece = (request.size() - body_start) / 5 + 1;
         for (size_t at = body_start; at < request.size(); at += piece) {
           std::this_thread::sleep_for(700ms);
           ASSERT_TRUE(conn.Send(request.substr(at, piece)));
         }
         auto reply = conn.ReadReply();
         ASSERT_TRUE(reply.has_value());
         EXPECT_EQ(reply->status, 200) << reply->body;
       }},
  };
  std::vector<std::thread> threads;
  for (const auto& c : cases) {
    threads.emplace_back([&c] {
      SCOPED_TRACE(c.name);
      c.run();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.Rows(layer), 50);
  EXPECT_TRUE(Answers(*svc));
  db.Drop(layer);
}

// With every descriptor of the service taken, connections wait in the listen queue: the service
// pauses accepting instead of spinning on the failure, logs nothing about it, and serves them
// once descriptors are free again.
TEST(ConnectionLimitTest, OutOfDescriptorsPausesAcceptingAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors (a type check probes memory through a pipe), so
  // a sanitized service starved of them reports faults of its runtime, not of the service.
  GTEST_SKIP() << "needs a service built without sanitizers";
#endif
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  auto svc = StartService(url);
  ASSERT_TRUE(Answers(*svc));
  const std::string log_before = svc->Stderr();

  rlimit saved{};
  ASSERT_EQ(::prlimit(svc->pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(OpenDescriptors(svc->pid()).second);
  ASSERT_EQ(::prlimit(svc->pid(), RLIMIT_NOFILE, &none_left, nullptr), 0);
  // Queued first, so that a descriptor the service frees meanwhile goes to one of these.
  std::vector<std::unique_ptr<Connection>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::make_unique<Connection>(svc->port()));
    ASSERT_TRUE(waiting.back()->ok());
  }

  Connection starved(svc->port());
  ASSERT_TRUE(starved.Send(kKeepAliveHealth));
  const long cpu_before = CpuTicks(svc->pid());
  EXPECT_FALSE(starved.ReadReply(1s).has_value()) << "no descriptor, so not accepted";
  const long busy = CpuTicks(svc->pid()) - cpu_before;
  EXPECT_LT(busy, sysconf(_SC_CLK_TCK) / 10) << "CPU ticks used in a second of waiting";
  EXPECT_EQ(svc->Stderr(), log_before) << "no log line per failed accept";

  ASSERT_EQ(::prlimit(svc->pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  auto reply = starved.ReadReply(5s);
  ASSERT_TRUE(reply.has_value()) << "accepted once descriptors are free";
  EXPECT_EQ(reply->status, 200);
  for (auto& conn : waiting) {
    ASSERT_TRUE(conn->Send(kKeepAliveHealth));
    auto r = conn->ReadReply(5s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
  }
}

// Thousands of connections stalled in their header, silent since they opened, or idle after a
// reply: a client on a fresh connection is answered within a second.
TEST(ConnectionLimitTest, ThousandsOfStalledConnectionsLeaveHealthAnswering) {
  if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  constexpr int kStalled = 5000;
  DescriptorLimitRaised room(2 * kStalled + 1000);  // our end and the service's, which inherits it
  if (room.limit() < 2 * kStalled + 100) GTEST_SKIP() << "descriptor limit " << room.limit();
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  auto svc = StartService(url);

  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    auto& conn = stalled.emplace_back(std::make_unique<Connection>(svc->port()));
    ASSERT_TRUE(conn->ok()) << i;
    if (i % 3 == 0) {
      ASSERT_TRUE(conn->Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half"));
    } else if (i % 3 == 1) {
      ASSERT_TRUE(conn->Send(kKeepAliveHealth));
      ASSERT_TRUE(conn->ReadReply().has_value()) << i;
    }
  }
  ASSERT_TRUE(WaitFor([&] { return OpenDescriptors(svc->pid()).first > kStalled; }, 30s));
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    EXPECT_TRUE(Answers(*svc));
    EXPECT_LT(SecondsSince(start), 1.0) << "round " << round;
  }
}

}  // namespace
}  // namespace geodock::test
