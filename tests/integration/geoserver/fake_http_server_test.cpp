// The fake server itself, driven over a raw socket: chunked and sized bodies on one kept-alive
// connection, and replies written exactly as scripted.
#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace geodock::test {
namespace {

// Sends two requests over one socket in a single write, then reads until the server closes the
// connection. The first answer comes from the queued reply and the second from the handler, so the
// queue is used before the handler. The recorded requests are checked afterwards, once both
// replies are in.
TEST(FakeHttpServerTest, RecordsPipelinedRequestsAndAnswersInOrder) {
  FakeHttpServer server;
  server.Enqueue({.status = "418 I'm a teapot", .headers = {{"X-Kind", "tea"}}, .body = "short"});
  server.SetHandler([](const RecordedRequest& r) {
    return ScriptedReply{.status = "202 Accepted", .body = r.method + " " + r.body};
  });

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server.port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The chunks "Wiki" (4) and "pedia" (5) make one body. The chunk extension and the trailer must
  // be consumed too, or the PUT behind them would not parse.
  const std::string requests =
      "POST /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: t\r\n\r\n"
      "PUT /c HTTP/1.1\r\nhost: h\r\ncontent-length: 3\r\nConnection: close\r\n\r\nxyz";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
  std::string replies;
  char buf[4096];
  // Ends when the server closes, which the second request asks for with Connection: close.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) replies.append(buf, n);
  ::close(fd);

  EXPECT_EQ(replies,
            "HTTP/1.1 418 I'm a teapot\r\nX-Kind: tea\r\nContent-Length: 5\r\n\r\nshort"
            "HTTP/1.1 202 Accepted\r\nContent-Length: 7\r\nConnection: close\r\n\r\nPUT xyz");
  auto recorded = server.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].target, "/a%20b?x=1");
  EXPECT_EQ(recorded[0].body, "Wikipedia");
  // Sent in lower case, so this also checks that header lookup ignores case.
  EXPECT_EQ(recorded[1].Header("Content-Length"), "3");
  EXPECT_EQ(recorded[1].body, "xyz");
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace geodock::test
