// The middleware chain as the service builds it: client address, recovery, deadline and the
// request log line.
#include "http/middleware.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "support/request_record.hpp"

namespace geodock::http {
namespace {

using namespace std::chrono_literals;
using test::MakeRequest;

// Runs `handler` behind the service's chain and returns the request log line.
struct Harness {
  // Everything logged through log is collected here; a request is expected to add exactly one
  // line.
  std::vector<std::string> lines;
  std::string report;
  util::Logger log{[this](std::string_view l) { lines.emplace_back(l); }};

  // The first middleware in the list is the outermost, so the request log sits closest to the
  // handler and sees a reply before the deadline or recovery fills it in. The chain's recovery
  // callback captures this harness, which must therefore stay alive and in place while the chain
  // is used.
  Handler Chain(Handler handler, std::chrono::milliseconds deadline = 25min, bool colour = false) {
    logger = std::make_unique<RequestLogger>(log, colour);
    return http::Chain({ClientAddress(), Recoverer([this](std::string_view t) { report += t; }),
                        Deadline(deadline), RequestLog(*logger)},
                       std::move(handler));
  }
  // Kept in the harness because the chain is built on a reference to it. Calling Chain again
  // replaces it, so each case makes its own harness.
  std::unique_ptr<RequestLogger> logger;
};

// The log line without its date and time prefix.
std::string Tail(const std::string& line) { return line.substr(20); }

TEST(MiddlewareTest, ClientAddressAsSeenInLog) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string from;
  } cases[] = {
      {{}, "192.0.2.1:4711"},
      {{{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}}, "203.0.113.9"},
      {{{"X-Forwarded-For", "203.0.113.9 ,10.0.0.1"}}, "192.0.2.1:4711"},
      {{{"X-Forwarded-For", "203.0.113.9:80"}}, "192.0.2.1:4711"},
      {{{"x-real-ip", "2001:db8::1"}}, "2001:db8::1"},
      {{{"X-Real-IP", "[2001:db8::1]"}}, "192.0.2.1:4711"},
      {{{"X-Real-IP", "fe80::1%eth0"}}, "192.0.2.1:4711"},
      {{{"True-Client-IP", "198.51.100.4"}, {"X-Real-IP", "203.0.113.9"}}, "198.51.100.4"},
      {{{"True-Client-IP", "not-an-ip"}, {"X-Real-IP", "203.0.113.9"}}, "192.0.2.1:4711"},
      {{{"True-Client-IP", ""}, {"X-Real-IP", "203.0.113.9"}}, "203.0.113.9"},
      {{{"X-Real-IP", " 203.0.113.9"}}, "192.0.2.1:4711"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto chain = h.Chain([](util::Request&, util::Reply& r) { r.Write("ok"); });
    util::Request req = MakeRequest("GET", "/x");
    for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
    util::Reply reply;
    chain(req, reply);
    ASSERT_EQ(h.lines.size(), 1u);
    // The words around the address are part of the search, so an address with extra text on either
    // side does not match.
    EXPECT_NE(h.lines[0].find("from " + c.from + " - "), std::string::npos) << h.lines[0];
  }
}

TEST(MiddlewareTest, LogLineFormat) {
  Harness h;
  auto chain = h.Chain([](util::Request&, util::Reply& r) {
    r.WriteHeader(200);
    r.Write(std::string(35, 'x'));
  });
  // The escape %41 must reach the log as sent, not decoded to A.
  util::Request req = MakeRequest("POST", "/layers/roads/features?a=%41");
  util::Reply reply;
  chain(req, reply);
  ASSERT_EQ(h.lines.size(), 1u);
  const std::string& line = h.lines[0];
  EXPECT_TRUE(line.ends_with("\n"));
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  std::string tail = Tail(line);
  const std::string want =
      "\"POST http://10.0.0.2:9000/layers/roads/features?a=%41 HTTP/1.1\" from 192.0.2.1:4711 - "
      "200 35B in ";
  // Only the part before the duration is compared, since the time taken differs from run to run.
  EXPECT_EQ(tail.substr(0, want.size()), want);
}

TEST(MiddlewareTest, ColouredLine) {
  Harness h;
  // The handler sets a status without a body, hence the 0B in the coloured line.
  auto chain = h.Chain([](util::Request&, util::Reply& r) { r.WriteHeader(404); }, 25min, true);
  util::Request req = MakeRequest("GET", "/nope");
  util::Reply reply;
  chain(req, reply);
  std::string tail = Tail(h.lines[0]);
  EXPECT_TRUE(tail.starts_with("\x1b[36m\"\x1b[0m\x1b[35;1mGET \x1b[0m\x1b[36mhttp://"));
  EXPECT_NE(tail.find("\x1b[33;1m404\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[32m"), std::string::npos)
      << tail;
}

// The exception passes the request log before recovery catches it. With nothing written, the log
// therefore shows 000 although the client gets 500. A reply already begun keeps its status, 201
// here, and a request with Connection: Upgrade gets no status at all.
TEST(MiddlewareTest, RecoveryAnswers500AndReports) {
  struct Case {
    bool answer_first;
    std::string connection;
    int status;
    std::string logged_status;
  } cases[] = {
      {false, "", 500, " - 000 0B"},
      {true, "", 201, " - 201 2B"},
      {false, "Upgrade", 0, " - 000 0B"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto chain = h.Chain([&](util::Request&, util::Reply& r) {
      if (c.answer_first) {
        r.WriteHeader(201);
        r.Write("{}");
      }
      throw std::runtime_error("boom");
    });
    util::Request req = MakeRequest("GET", "/x");
    if (!c.connection.empty()) req.headers.Add("Connection", c.connection);
    util::Reply reply;
    chain(req, reply);
    EXPECT_EQ(reply.status(), c.status);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_NE(h.lines[0].find(c.logged_status), std::string::npos) << h.lines[0];
    // The report is made in all three cases, also where the reply is left alone.
    EXPECT_TRUE(h.report.starts_with("\n panic: boom\n \n")) << h.report;
    EXPECT_NE(h.report.find(" -> "), std::string::npos);
  }
}

// The deadline does not interrupt a handler; it marks the context as done, and the handler has to
// notice and return. A reply written late is still kept as 200. Otherwise 504 is filled in after
// the log line was made, which is why that line reads 000.
TEST(MiddlewareTest, DeadlineAnswers504OnlyWhenNothingWasWritten) {
  for (bool answer : {false, true}) {
    Harness h;
    auto chain = h.Chain(
        [&](util::Request& req, util::Reply& r) {
          while (!req.ctx->Done()) std::this_thread::sleep_for(1ms);
          EXPECT_EQ(req.ctx->Err()->message(), "context deadline exceeded");
          if (answer) r.Write("late");
        },
        20ms);
    util::Request req = MakeRequest("GET", "/x");
    util::Reply reply;
    chain(req, reply);
    EXPECT_EQ(reply.status(), answer ? 200 : 504);
    EXPECT_NE(h.lines[0].find(answer ? " - 200 4B" : " - 000 0B"), std::string::npos);
    EXPECT_FALSE(req.ctx->Done()) << "the request's own context is restored";
  }
}

// The largest fitting unit leads and trailing zeros of the fraction are dropped: 90250000000 ns
// are 90.25 s and print as 1m30.25s. Below one second a single smaller unit is used, so 1500 ns
// print as 1.5 with the micro sign in UTF-8. Zero is plain 0s.
TEST(MiddlewareTest, DurationFormat) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {1500, "1.5\xc2\xb5s"},
      {152300000, "152.3ms"},
      {120000000, "120ms"},
      {1000000000, "1s"},
      {6000000000, "6s"},
      {90250000000, "1m30.25s"},
      {3600000000000, "1h0m0s"},
      {3723000000001, "1h2m3.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want);
}

}  // namespace
}  // namespace geodock::http
