// The fake GeoServer itself (support/fake_http_server), driven over a raw connection: chunked
// and sized bodies on one kept-alive connection, and replies written exactly as scripted.
#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/http_client.hpp"

namespace geodock::test {
namespace {

// The queued reply answers the first request, and the handler answers the second once the queue is
// empty.
TEST(FakeHttpServerTest, RecordsPipelinedRequestsAndAnswersInOrder) {
  FakeHttpServer server;
  server.Enqueue({.status = "418 I'm a teapot", .headers = {{"X-Kind", "tea"}}, .body = "short"});
  server.SetHandler([](const RecordedRequest& r) {
    return ScriptedReply{.status = "202 Accepted", .body = r.method + " " + r.body};
  });

  Connection conn(server.port());
  ASSERT_TRUE(conn.ok());
  // Both requests leave in one send. The chunks of 4 and 5 bytes join to "Wikipedia"; the chunk
  // extension and the trailer must be consumed without entering the body, or the PUT would not be
  // found where it starts.
  ASSERT_TRUE(
      conn.Send("POST /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: t\r\n\r\n"
                "PUT /c HTTP/1.1\r\nhost: h\r\ncontent-length: 3\r\nConnection: close\r\n\r\nxyz"));
  std::string replies;
  char buf[4096];
  // The loop ends when the server closes the connection, which the second request asks for with
  // "Connection: close".
  for (ssize_t n; (n = ::recv(conn.fd(), buf, sizeof buf, 0)) > 0;) replies.append(buf, n);

  EXPECT_EQ(replies,
            "HTTP/1.1 418 I'm a teapot\r\nX-Kind: tea\r\nContent-Length: 5\r\n\r\nshort"
            "HTTP/1.1 202 Accepted\r\nContent-Length: 7\r\nConnection: close\r\n\r\nPUT xyz");
  auto recorded = server.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  // The target is recorded as sent, with its escape and query intact.
  EXPECT_EQ(recorded[0].target, "/a%20b?x=1");
  EXPECT_EQ(recorded[0].body, "Wikipedia");
  // The header was sent in lower case, so the lookup ignores case.
  EXPECT_EQ(recorded[1].Header("Content-Length"), "3");
  EXPECT_EQ(recorded[1].body, "xyz");
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace geodock::test
