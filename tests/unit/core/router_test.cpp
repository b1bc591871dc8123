#include "router.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "http/middleware.hpp"
#include "http/mux.hpp"

namespace geodock {
namespace {

using namespace std::chrono_literals;

util::Request MakeRequest(std::string method, std::string target) {
  util::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.version = "HTTP/1.1";
  req.remote_addr = "192.0.2.1:4711";
  req.ctx = util::Context::Background();
  req.headers.Add("Host", "10.0.0.2:9000");
  return req;
}

// The service's full route table, each handler answering with its own name and parameters.
http::Mux FullTable() {
  http::Mux mux;
  auto named = [](std::string name) {
    return [name](util::Request& req, util::Reply& reply) {
      std::string text = name;
      for (const auto& [k, v] : req.params) text += " " + k + "=" + v;
      reply.Write(text);
    };
  };
  mux.Handle("GET", "/healthz", named("health"));
  mux.Handle("POST", "/layers/{layer}", named("create"));
  mux.Handle("DELETE", "/layers/{layer}", named("drop"));
  mux.Handle("POST", "/layers/{layer}/", named("create/"));
  mux.Handle("DELETE", "/layers/{layer}/", named("drop/"));
  mux.Handle("POST", "/layers/{layer}/features", named("upload"));
  mux.Handle("PUT", "/layers/{layer}/features/{id}", named("put"));
  mux.Handle("DELETE", "/layers/{layer}/features/{id}", named("delete"));
  return mux;
}

TEST(MuxTest, Routing) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    std::vector<std::string> allow;
  } cases[] = {
      {"GET", "/healthz", 200, "health", {}},
      {"GET", "/healthz?x=1", 200, "health", {}},
      {"HEAD", "/healthz", 405, "", {"GET"}},
      {"POST", "/layers/roads", 200, "create layer=roads", {}},
      {"POST", "/layers/roads/", 200, "create/ layer=roads", {}},
      {"GET", "/layers/roads", 405, "", {"POST", "DELETE"}},
      {"PUT", "/layers/roads/features", 405, "", {"POST"}},
      {"POST", "/layers/roads/features/", 404, "404 page not found\n", {}},
      {"GET", "/Healthz", 404, "404 page not found\n", {}},
      {"PROPFIND", "/healthz", 405, "", {}},
      {"get", "/nowhere", 405, "", {}},
      {"POST", "/layers//features", 200, "upload layer=", {}},
      {"POST", "/layers/", 404, "404 page not found\n", {}},
      {"POST", "/layers/My%20Roads", 200, "create layer=My Roads", {}},
      {"POST", "/layers/roads%2Fmain", 200, "create layer=roads%2Fmain", {}},
      {"POST", "/layers/%72oads", 200, "create layer=%72oads", {}},  // needless escape kept
      {"POST", "/layers/100%", 200, "create layer=100%", {}},        // undecodable kept
      {"PUT", "/layers/r/features/%20", 200, "put id=  layer=r", {}},
      {"DELETE", "/layers/r/features/a%2Fb", 200, "delete id=a%2Fb layer=r", {}},
      {"GET", "", 404, "404 page not found\n", {}},
      {"GET", "http://example.test/healthz", 200, "health", {}},
  };
  http::Mux mux = FullTable();
  for (const auto& c : cases) {
    util::Request req = MakeRequest(c.method, c.target);
    util::Reply reply;
    mux.Serve(req, reply);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(reply.body(), c.body);
    EXPECT_EQ(reply.headers().Values("Allow"), c.allow);
    if (c.status == 404) {
      EXPECT_EQ(reply.headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.headers().Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

// Runs `handler` behind the service's chain and returns the request log line.
struct Harness {
  std::vector<std::string> lines;
  std::string report;
  util::Logger log{[this](std::string_view l) { lines.emplace_back(l); }};

  http::Handler Chain(http::Handler handler, std::chrono::milliseconds deadline = 25min,
                      bool colour = false) {
    logger = std::make_unique<http::RequestLogger>(log, colour);
    return http::Chain(
        {http::ClientAddress(), http::Recoverer([this](std::string_view t) { report += t; }),
         http::Deadline(deadline), http::RequestLog(*logger)},
        std::move(handler));
  }
  std::unique_ptr<http::RequestLogger> logger;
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
    EXPECT_NE(h.lines[0].find("from " + c.from + " - "), std::string::npos) << h.lines[0];
  }
}

TEST(MiddlewareTest, LogLineFormat) {
  Harness h;
  auto chain = h.Chain([](util::Request&, util::Reply& r) {
    r.WriteHeader(200);
    r.Write(std::string(35, 'x'));
  });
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
  EXPECT_EQ(tail.substr(0, want.size()), want);
}

TEST(MiddlewareTest, ColouredLine) {
  Harness h;
  auto chain = h.Chain([](util::Request&, util::Reply& r) { r.WriteHeader(404); }, 25min, true);
  util::Request req = MakeRequest("GET", "/nope");
  util::Reply reply;
  chain(req, reply);
  std::string tail = Tail(h.lines[0]);
  EXPECT_TRUE(tail.starts_with("\x1b[36m\"\x1b[0m\x1b[35;1mGET \x1b[0m\x1b[36mhttp://"));
  EXPECT_NE(tail.find("\x1b[33;1m404\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[32m"), std::string::npos)
      << tail;
}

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
    EXPECT_TRUE(h.report.starts_with("\n panic: boom\n \n")) << h.report;
    EXPECT_NE(h.report.find(" -> "), std::string::npos);
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(http::FormatDuration(nanoseconds(c.ns)), c.want);
}

TEST(RouterTest, HealthAnswersOk) {
  App app;
  std::vector<std::string> lines;
  util::Logger log([&](std::string_view l) { lines.emplace_back(l); });
  RouterOptions options;
  options.request_log = &log;
  auto handler = buildRouter(app, options);
  util::Request req = MakeRequest("GET", "/healthz");
  util::Reply reply;
  handler(req, reply);
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(reply.body(), "{\"ok\":true}\n");
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json");
  ASSERT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace geodock
