// The server core over real sockets: keep-alive, pipelining, chunked bodies, 100-continue,
// unread bodies, malformed requests, the context ending when the client goes away, and replies
// streamed while the handler runs.
#include "http/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/middleware.hpp"
#include "support/http_client.hpp"
#include "support/scratch_file.hpp"
#include "util/fd.hpp"

namespace geodock::http {
namespace {

using namespace std::chrono_literals;
using test::Connection;

// A server on a free port running in the background until the fixture ends.
class ServerTest : public ::testing::Test {
 protected:
  void Start(Handler handler, ServerOptions options = {}) {
    auto server = Server::Listen("127.0.0.1:0", std::move(handler), std::move(options));
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
    thread_ = std::thread([this] { (void)server_->Run(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return server_->Port(); }

  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// Echoes the method, target and the whole body.
void Echo(util::Request& req, util::Reply& reply) {
  std::string body;
  char buf[7];  // small on purpose: bodies arrive in many reads
  for (;;) {
    auto n = req.body->Read(buf, sizeof buf);
    if (!n.ok()) {
      reply.WriteHeader(400);
      reply.Write(n.error().message());
      return;
    }
    if (*n == 0) break;
    body.append(buf, *n);
  }
  reply.Write(req.method + " " + req.target + " " + body);
}

TEST_F(ServerTest, KeepAliveAndPipelinedRequests) {
  Start(Echo);
  Connection conn(port());
  ASSERT_TRUE(conn.ok());
  // Two requests in one write: the second must not be lost while the first is handled.
  ASSERT_TRUE(
      conn.Send("POST /a?x=%41 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
                "GET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto first = conn.ReadReply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "POST /a?x=%41 hello");
  auto second = conn.ReadReply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "GET /b ");
  ASSERT_TRUE(conn.Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto third = conn.ReadReply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "GET /c ");
}

TEST_F(ServerTest, ChunkedBodyAndContinue) {
  Start(Echo);
  Connection conn(port());
  ASSERT_TRUE(conn.Send(
      "PUT /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // The server asks for the body once the handler reads it.
  std::string interim(25, '\0');
  ASSERT_EQ(::recv(conn.fd(), interim.data(), interim.size(), MSG_WAITALL), 25);
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send("4\r\nabcd\r\n0\r\n\r\n"));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "PUT /x abcd");
}

TEST_F(ServerTest, TruncatedBodyIsAReadError) {
  Start(Echo);
  Connection conn(port());
  ASSERT_TRUE(conn.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nshort"));
  ::shutdown(conn.fd(), SHUT_WR);
  auto reply = conn.ReadReply();
  // The client is gone, so either no reply arrives or it reports the short body.
  if (reply) {
    EXPECT_EQ(reply->body, "unexpected EOF");
  }
}

TEST_F(ServerTest, UnreadBodyClosesConnection) {
  Start([](util::Request&, util::Reply& reply) { reply.WriteHeader(404); });
  Connection conn(port());
  ASSERT_TRUE(conn.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n"));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(conn.WaitClosed(5s));
}

TEST_F(ServerTest, MalformedRequestAnswers400) {
  Start(Echo);
  Connection conn(port());
  ASSERT_TRUE(conn.Send("NOT HTTP AT ALL\r\n\r\n"));
  auto reply = conn.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(conn.WaitClosed(5s));
}

TEST_F(ServerTest, ClientGoingAwayCancelsContext) {
  std::atomic<bool> cancelled{false};
  Start([&](util::Request& req, util::Reply&) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!req.ctx->Done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    cancelled = req.ctx->Done();
  });
  {
    Connection conn(port());
    ASSERT_TRUE(conn.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 200 && !cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(cancelled);
}

// Requests the server may answer on its I/O threads: only those without a body are, so a body
// is still read (on a worker) and replies keep their order on a kept-alive connection.
TEST_F(ServerTest, RequestsAnsweredAtOnceKeepTheirOrderBesideBodies) {
  std::atomic<int> asked{0};
  ServerOptions options;
  options.answers_at_once = [&](std::string_view, std::string_view) {
    ++asked;
    return true;
  };
  Start(Echo, options);
  Connection conn(port());
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(
      conn.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nbod\r\n1\r\ny\r\n0\r\n\r\n"
                "GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (const char* want : {"GET /a ", "POST /b body", "GET /c "}) {
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, want);
  }
  EXPECT_EQ(asked.load(), 2);  // the body request is not even asked about
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log lines of requests answered on the I/O threads are written in batches, yet each is in
// the log file before its reply reaches the client, whole, once, and in order per connection.
TEST_F(ServerTest, LogLineOfARequestAnsweredAtOnceIsWrittenBeforeItsReply) {
  test::ScratchFile file("");
  util::UniqueFd fd(::open(file.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(fd);
  util::Logger log(fd.Get());
  RequestLogger logger(log, false);
  ServerOptions options;
  options.answers_at_once = [](std::string_view, std::string_view) { return true; };
  Start(Chain({RequestLog(logger)}, [](util::Request&, util::Reply& r) { r.Write("ok"); }),
        options);

  constexpr int kClients = 8, kPairs = 25;
  auto target = [](int client, int i) {
    return "/c" + std::to_string(client) + "/" + std::to_string(i);
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Connection conn(port());
      ASSERT_TRUE(conn.ok());
      for (int i = 0; i < 2 * kPairs; i += 2) {  // two requests pipelined in one write
        ASSERT_TRUE(conn.Send("GET " + target(c, i) + " HTTP/1.1\r\nHost: h\r\n\r\n" + "GET " +
                              target(c, i + 1) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        for (int j = i; j < i + 2; ++j) {
          ASSERT_TRUE(conn.ReadReply());
          EXPECT_NE(Contents(file.path()).find("\"GET http://h" + target(c, j) + " HTTP/1.1\""),
                    std::string::npos)
              << target(c, j);
        }
      }
    });
  }
  for (auto& t : clients) t.join();

  std::istringstream lines(Contents(file.path()));
  std::vector<int> next(kClients, 0);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int c = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + 20, "\"GET http://h/c%d/%d HTTP/1.1\"", &c, &i), 2)
        << line;
    ASSERT_TRUE(c >= 0 && c < kClients) << line;
    EXPECT_EQ(i, next[c]++) << line;
    EXPECT_NE(line.find(" - 200 2B in "), std::string::npos) << line;
  }
  EXPECT_EQ(count, kClients * 2 * kPairs);
}

TEST_F(ServerTest, HandlersRunConcurrently) {
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  Start([&](util::Request&, util::Reply& reply) {
    int now = ++inside;
    peak = std::max(peak.load(), now);
    std::this_thread::sleep_for(200ms);
    --inside;
    reply.Write("ok");
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([this] { test::Request(port(), "GET", "/"); });
  }
  for (auto& c : clients) c.join();
  EXPECT_GE(peak.load(), 8);
}

// Streams "aaa…", "bbb…", "ccc…" (100000 bytes each) under Content-Type text/plain; "/next"
// answers "after" the ordinary way.
void ThreePieces(util::Request& req, util::Reply& reply) {
  if (req.target == "/next") return reply.Write("after");
  reply.headers().Set("Content-Type", "text/plain");
  for (char c : std::string("abc")) {
    if (!reply.Stream(std::string(100000, c)).ok()) return;
    (void)reply.Stream("");  // an empty piece must not end the body
  }
}

std::string ThreePiecesBody() {
  return std::string(100000, 'a') + std::string(100000, 'b') + std::string(100000, 'c');
}

TEST_F(ServerTest, StreamedReplyIsChunkedAndKeepsTheConnection) {
  Start(ThreePieces);
  Connection conn(port());
  ASSERT_TRUE(conn.Send("GET /s HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto streamed = conn.ReadReply();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(streamed->Header("Content-Type"), "text/plain");
  EXPECT_FALSE(streamed->Header("Date").empty());
  EXPECT_EQ(streamed->body, ThreePiecesBody());
  auto next = conn.ReadReply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "after");
}

// A shared body goes out from where it is kept, once per reply: the reply may be its last owner
// (the write must keep it alive), and a Write after it appends to a copy, never to the bytes
// other replies share.
TEST_F(ServerTest, SharedBodyIsSentWholeAndNeverChanged) {
  auto kept = std::make_shared<const std::string>(ThreePiecesBody());
  Start([kept](util::Request& req, util::Reply& reply) {
    reply.headers().Set("ETag", "\"t\"");
    if (req.target == "/owned") {
      return reply.WriteShared(std::make_shared<const std::string>(ThreePiecesBody()));
    }
    reply.WriteShared(kept);
    if (req.target == "/more") reply.Write("!");
  });
  Connection conn(port());
  ASSERT_TRUE(
      conn.Send("GET /kept HTTP/1.1\r\nHost: h\r\n\r\nGET /owned HTTP/1.1\r\nHost: h\r\n\r\n"
                "GET /more HTTP/1.1\r\nHost: h\r\n\r\nGET /kept HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (const std::string& want :
       {ThreePiecesBody(), ThreePiecesBody(), ThreePiecesBody() + "!", ThreePiecesBody()}) {
    auto reply = conn.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("ETag"), "\"t\"");
    EXPECT_EQ(reply->Header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(reply->body, want);
  }
  EXPECT_EQ(*kept, ThreePiecesBody());
}

// What one request sets up (its streamed reply's header, the "100 Continue" it is owed, the
// body it reads) must not carry over to the next request on the same connection.
TEST_F(ServerTest, EachRequestOnAConnectionStartsAfresh) {
  Start([](util::Request& req, util::Reply& reply) {
    if (req.target == "/s") return ThreePieces(req, reply);
    Echo(req, reply);
  });
  Connection conn(port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(conn.Send("GET /s HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto streamed = conn.ReadReply();
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->Header("Content-Type"), "text/plain");
    EXPECT_EQ(streamed->body, ThreePiecesBody());

    ASSERT_TRUE(conn.Send(
        "PUT /c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    std::string interim(25, '\0');
    ASSERT_EQ(::recv(conn.fd(), interim.data(), interim.size(), MSG_WAITALL), 25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(conn.Send("abc"));
    auto echoed = conn.ReadReply();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "PUT /c abc");
    EXPECT_NE(echoed->Header("Connection"), "close");
  }
}

TEST_F(ServerTest, StreamedReplyToHttp10EndsWithTheConnection) {
  Start(ThreePieces);
  Connection conn(port());
  ASSERT_TRUE(conn.Send("GET /s HTTP/1.0\r\n\r\n"));
  auto reply = conn.ReadReply(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(reply->Header("Transfer-Encoding"), "");
  EXPECT_EQ(reply->body, ThreePiecesBody());
}

TEST_F(ServerTest, AbortedStreamClosesWithoutTheEndMark) {
  Start([](util::Request&, util::Reply& reply) {
    (void)reply.Stream("part");
    reply.AbortStream();
  });
  Connection conn(port());
  ASSERT_TRUE(conn.Send("GET /s HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::recv(conn.fd(), buf, sizeof buf, 0)) > 0;) raw.append(buf, n);
  EXPECT_NE(raw.find("\r\n\r\n4\r\npart\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("0\r\n\r\n"), std::string::npos) << raw;  // closed, not ended
}

// A client that does not read holds the handler up: the reply never piles up in memory.
TEST_F(ServerTest, StreamWaitsForASlowClient) {
  constexpr size_t kPiece = 64 << 10, kPieces = 2000;  // 125 MiB in all
  std::atomic<size_t> sent{0};
  Start([&](util::Request&, util::Reply& reply) {
    const std::string piece(kPiece, 'x');
    for (size_t i = 0; i < kPieces && reply.Stream(piece).ok(); ++i) ++sent;
  });
  Connection conn(port());
  ASSERT_TRUE(conn.Send("GET /s HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(sent.load() * kPiece, size_t{32} << 20);  // what the socket buffers hold, at most
  auto reply = conn.ReadReply(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.size(), kPiece * kPieces);
  EXPECT_EQ(sent.load(), kPieces);
}

TEST_F(ServerTest, StreamFailsOnceTheClientIsGone) {
  std::atomic<bool> failed{false};
  Start([&](util::Request&, util::Reply& reply) {
    const std::string piece(64 << 10, 'x');
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!reply.Stream(piece).ok()) {
        failed = true;
        return;
      }
    }
  });
  {
    Connection conn(port());
    ASSERT_TRUE(conn.Send("GET /s HTTP/1.1\r\nHost: h\r\n\r\n"));
    char buf[1024];
    ASSERT_GT(::recv(conn.fd(), buf, sizeof buf, 0), 0);
  }
  for (int i = 0; i < 500 && !failed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(failed);
}

TEST(ServerListenTest, BadAddresses) {
  for (const char* addr : {"nocolon", "127.0.0.1:notaport", "256.1.1.1:80"}) {
    auto server = Server::Listen(addr, Echo);
    EXPECT_FALSE(server.ok()) << addr;
  }
}

}  // namespace
}  // namespace geodock::http
