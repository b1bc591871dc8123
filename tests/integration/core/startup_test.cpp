// Start-up of the real binary: settings, the database ping, the listening line and exit status.
#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/http_client.hpp"
#include "support/loopback.hpp"
#include "support/scratch_file.hpp"
#include "support/service_process.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;

// Splits on line feeds so that the size of the result is the number of logged lines. A closing
// line feed adds no empty entry, while a blank line in the middle is kept as one: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a line feed runs to the end of the text; pos then lands one past the end
    // and the loop stops.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Strips the "2024/03/05 14:07:09 " prefix after checking its shape.
std::string Message(const std::string& line) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
  // compile in a function that returns a string.
  EXPECT_GE(line.size(), 20u);
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[7], '/');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line[19], ' ');
  // The date fills positions 0 to 9 and the time 11 to 18, with spaces at 10 and 19, so the
  // message starts at 20.
  return line.size() >= 20 ? line.substr(20) : line;
}

TEST(StartupTest, ServesHealthWithLogLines) {
  ServiceProcess svc({{"DATABASE_URL", DatabaseURL()}});
  ASSERT_TRUE(svc.WaitReady()) << svc.Stderr();
  auto reply = Request(svc.port(), "GET", "/healthz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"ok\":true}\n");
  EXPECT_EQ(reply->Header("Content-Type"), "application/json");

  // The two streams are kept apart: the start is logged on standard error, each request on
  // standard output. The size is asserted first because the lines are indexed below.
  auto err = Lines(svc.Stderr());
  ASSERT_EQ(err.size(), 1u) << svc.Stderr();
  EXPECT_EQ(Message(err[0]), "listening on 127.0.0.1:" + std::to_string(svc.port()));
  auto out = Lines(svc.Stdout());
  ASSERT_EQ(out.size(), 1u);
  std::string msg = Message(out[0]);
  // The expected text stops before the client's port, which differs from run to run.
  std::string want = "\"GET http://127.0.0.1:" + std::to_string(svc.port()) +
                     "/healthz HTTP/1.1\" from 127.0.0.1:";
  EXPECT_EQ(msg.substr(0, want.size()), want) << msg;
  // 12B is the body checked above: eleven characters of JSON and the line feed. The duration after
  // "in" varies, so it is not compared.
  EXPECT_NE(msg.find(" - 200 12B in "), std::string::npos) << msg;
  EXPECT_EQ(msg.find('\x1b'), std::string::npos) << "no colours into a file";
}

// A database that cannot be reached or a connection text that cannot be parsed ends the start
// before the service listens: one line on standard error, exit status 1.
TEST(StartupTest, DatabaseThatCannotBeOpenedExitsWithOneLine) {
  // The first URL is well formed but names a port on which nothing should listen; the second fails
  // in parsing, its bracket never closed.
  const std::string cases[] = {
      "postgres://nobody@127.0.0.1:" + std::to_string(FreePort()) +
          "/gis?sslmode=disable&connect_timeout=5",
      "postgres://[bad",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    // The test picks the address itself, so it knows where to probe once the process is gone.
    uint16_t port = FreePort();
    ServiceProcess svc({{"DATABASE_URL", url}, {"HTTP_ADDR", "127.0.0.1:" + std::to_string(port)}});
    ASSERT_EQ(svc.WaitExit(30s), 1);
    auto err = Lines(svc.Stderr());
    ASSERT_EQ(err.size(), 1u) << svc.Stderr();
    EXPECT_FALSE(Message(err[0]).empty());
    EXPECT_EQ(err[0].find("listening"), std::string::npos);
    EXPECT_FALSE(Connection(port).ok()) << "nothing listens";
  }
}

// The listening line is written before the address is bound, so here it appears although the start
// fails. `taken` has to outlive the process, and the database URL must be good for the start to
// get this far.
TEST(StartupTest, AddressInUseLogsStartLineThenError) {
  SilentListener taken;
  std::string busy = "127.0.0.1:" + std::to_string(taken.port());

  ServiceProcess svc({{"DATABASE_URL", DatabaseURL()}, {"HTTP_ADDR", busy}});
  EXPECT_EQ(svc.WaitExit(30s), 1);
  auto err = Lines(svc.Stderr());
  ASSERT_EQ(err.size(), 2u) << svc.Stderr();
  EXPECT_EQ(Message(err[0]), "listening on " + busy);
  EXPECT_NE(Message(err[1]).find("Address already in use"), std::string::npos) << err[1];
}

TEST(StartupTest, PoolSizesInConnectionTextAreAccepted) {
  std::string url = DatabaseURL();
  // Extends a query string that is already there, or begins one.
  url += (url.find('?') == std::string::npos ? "?" : "&");
  url += "pool_max_conns=50&pool_min_conns=0";
  ServiceProcess svc({{"DATABASE_URL", url}});
  ASSERT_TRUE(svc.WaitReady()) << svc.Stderr();
  auto reply = Request(svc.port(), "GET", "/healthz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(StartupTest, TokenSettingErrorsExitWithOneLine) {
  ScratchFile token_file("file-token-value\n");
  ScratchFile empty_file("");
  // A file holding just a line end counts as empty, like the zero-length one.
  ScratchFile line_feed_file("\n");
  const std::string missing = token_file.path() + ".missing";
  struct Case {
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{{"WRITE_TOKEN", ""}}, "WRITE_TOKEN is set but empty"},
      {{{"READ_TOKEN", ""}}, "READ_TOKEN is set but empty"},
      {{{"WRITE_TOKEN_FILE", ""}}, "WRITE_TOKEN_FILE is set but empty"},
      {{{"WRITE_TOKEN", "env-token-value"}, {"WRITE_TOKEN_FILE", token_file.path()}},
       "WRITE_TOKEN and WRITE_TOKEN_FILE are both set: set one of them"},
      {{{"READ_TOKEN", "env-token-value"}, {"READ_TOKEN_FILE", token_file.path()}},
       "READ_TOKEN and READ_TOKEN_FILE are both set: set one of them"},
      {{{"WRITE_TOKEN_FILE", missing}},
       "WRITE_TOKEN_FILE: " + missing + ": No such file or directory"},
      {{{"READ_TOKEN_FILE", "/tmp"}}, "READ_TOKEN_FILE: /tmp: Is a directory"},
      {{{"READ_TOKEN_FILE", empty_file.path()}},
       "READ_TOKEN_FILE: " + empty_file.path() + " holds no token"},
      {{{"WRITE_TOKEN_FILE", line_feed_file.path()}},
       "WRITE_TOKEN_FILE: " + line_feed_file.path() + " holds no token"},
      // A valid write token does not hide a bad read token.
      {{{"WRITE_TOKEN", "env-token-value"}, {"READ_TOKEN", ""}}, "READ_TOKEN is set but empty"},
  };
  // Not const: each case's environment is completed here with a working database and a free
  // address, leaving the token settings as the only reason to fail.
  for (auto& c : cases) {
    uint16_t port = FreePort();
    c.env["DATABASE_URL"] = DatabaseURL();
    c.env["HTTP_ADDR"] = "127.0.0.1:" + std::to_string(port);
    ServiceProcess svc(c.env);
    ASSERT_EQ(svc.WaitExit(30s), 1) << c.message;
    auto err = Lines(svc.Stderr());
    ASSERT_EQ(err.size(), 1u) << svc.Stderr();
    EXPECT_EQ(Message(err[0]), c.message);
    // "token-value" is the common tail of the values used in the environment and in the file, so
    // one search covers both.
    EXPECT_EQ(svc.Stderr().find("token-value"), std::string::npos) << "no token is logged";
    EXPECT_FALSE(Connection(port).ok()) << "nothing listens";
  }
}

}  // namespace
}  // namespace geodock::test
