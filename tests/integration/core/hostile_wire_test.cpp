// Abuse on the wire: truncated and random bodies on every route, malformed multipart forms, and
// request lines and headers that break the rules. Each gets an answer or a closed connection,
// never a server error or a dead process, and the next client is served.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <random>

#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using namespace std::chrono_literals;

// Sends broken input to a running service over real connections and checks that it is answered or
// dropped and that the service goes on serving. One test cuts or randomizes the bodies sent to the
// routes of EveryRoute, one breaks the multipart form of the upload, and one breaks the request
// line and headers. Malformed or cut requests go through Exchange as raw bytes, while the
// multipart test needs only Request, because its HTTP framing is valid. After each route or case
// the service must still answer, and each test ends with ExpectSettled.
struct Route {
  std::string method, target;
  Headers headers;
};

// Every route, the upload twice: as a JSON body and as a multipart form.
std::vector<Route> EveryRoute(const std::string& layer) {
  // Empty headers also tell the body test to send JSON, and filled ones to send a form. GET and
  // DELETE are given a body as well. Deleting the layer comes last, after the routes that work on
  // it.
  return {
      {"GET", "/healthz", {}},
      {"POST", "/layers/" + layer, {}},
      {"POST", "/layers/" + layer + "/features", {}},
      {"POST", "/layers/" + layer + "/features", MultipartHeaders()},
      {"PUT", "/layers/" + layer + "/features/f1", {}},
      {"DELETE", "/layers/" + layer + "/features/f1", {}},
      {"DELETE", "/layers/" + layer, {}},
  };
}

class HostileWireTest : public ServiceTest {
 protected:
  // Sends `bytes` on a new connection, optionally ends the sending side, and reads one reply;
  // nullopt when the service closed the connection without one.
  std::optional<HttpReply> Exchange(const std::string& bytes, bool end_input = false) {
    Connection conn(svc_->port());
    // This cannot be an ASSERT, which returns without a value and so compiles only in functions
    // returning void.
    EXPECT_TRUE(conn.ok());
    conn.Send(bytes);
    // Only the sending half is closed: the service sees the end of input instead of waiting for
    // the missing bytes, and a reply can still be read.
    if (end_input) ::shutdown(conn.fd(), SHUT_WR);
    return conn.ReadReply(30s);
  }
};

// Bodies cut short (the client then stops sending) and bodies of random bytes, on every route.
// Nothing is written from a body that did not arrive whole.
TEST_F(HostileWireTest, TruncatedAndRandomBodiesOnEveryRoute) {
  const std::string layer = "hostile_bodies";
  db_->Drop(layer);
  const std::string collection = FeatureCollection(TaggedFeatures(200, "cut"));
  // The fixed seed makes the noise repeat from run to run. The generator is shared by the whole
  // loop, so changing the routes or the sizes also changes the noise of the cases after them.
  std::mt19937 rng(20240305);
  for (const auto& route : EveryRoute(layer)) {
    SCOPED_TRACE(route.method + " " + route.target);
    const std::string good =
        route.headers.empty() ? JSONBody(collection) : MultipartBody(collection);
    const std::string whole =
        RequestText(svc_->port(), route.method, route.target, good, route.headers);
    // The cuts leave one byte of the method, a third of the request, and a request whose body
    // lacks its last ten bytes.
    for (size_t cut : {size_t{1}, whole.size() / 3, whole.size() - 10}) {
      auto reply = Exchange(whole.substr(0, cut), true);
      // A cut request may be dropped without a reply, but if one comes it must not be a server
      // error.
      if (reply) {
        EXPECT_LT(reply->status, 500) << cut << ": " << reply->body;
      }
    }
    for (size_t size : {size_t{1}, size_t{700}, size_t{1} << 20}) {
      std::string noise(size, '\0');
      for (char& c : noise) c = static_cast<char>(rng());
      auto reply =
          Exchange(RequestText(svc_->port(), route.method, route.target, noise, route.headers));
      // Unlike the cut requests, the noise arrives as a complete request, so a closed connection
      // does not pass here.
      ASSERT_TRUE(reply.has_value()) << size;
      EXPECT_LT(reply->status, 500) << size << ": " << reply->body;
    }
    ASSERT_TRUE(Answers(*svc_));
  }
  ExpectSettled(*svc_, *db_);
  // Rows gives -1 for a missing table and 0 for an empty one; either way no feature was stored.
  EXPECT_LE(db_->Rows(layer), 0);
}

// Forms that break the multipart rules or its limits; each is refused as a whole.
TEST_F(HostileWireTest, MalformedMultipartForms) {
  const std::string layer = "hostile_multipart";
  db_->Drop(layer);
  const std::string file = FeatureCollection(TaggedFeatures(3, "m"));
  // The line end is left off so that a case can add further part headers before the blank line.
  const std::string disposition = "Content-Disposition: form-data; name=\"file\"; filename=\"f\"";
  const std::string b = "--" + kBoundary;
  // The file part after the 1001 small ones is well formed, so only the number of parts can cause
  // the refusal.
  auto many_parts = [&] {
    std::string out;
    for (int i = 0; i < 1001; ++i)
      out += b + "\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n1\r\n";
    return out + b + "\r\n" + disposition + "\r\n\r\n" + file + "\r\n" + b + "--";
  };
  // Two messages are expected: a form that cannot be parsed is invalid, while one that parses
  // without a part named "file", such as the bare closing boundary, lacks the file field.
  struct Case {
    std::string name, content_type, body, error;
  } cases[] = {
      {"no boundary parameter", "multipart/form-data", MultipartBody(file),
       "invalid multipart form"},
      {"other boundary", "multipart/form-data; boundary=other", MultipartBody(file),
       "invalid multipart form"},
      {"no closing boundary", "", b + "\r\n" + disposition + "\r\n\r\n" + file,
       "invalid multipart form"},
      {"header without colon", "", b + "\r\nno colon here\r\n\r\nx\r\n" + b + "--",
       "invalid multipart form"},
      {"unclosed quote", "",
       b + "\r\nContent-Disposition: form-data; name=\"file\r\n\r\n" + file + "\r\n" + b + "--",
       "invalid multipart form"},
      {"part header too large", "",
       b + "\r\n" + disposition + "\r\nX: " + std::string(20000, 'h') + "\r\n\r\n" + file + "\r\n" +
           b + "--",
       "invalid multipart form"},
      {"too many parts", "", many_parts(), "invalid multipart form"},
      {"values too large", "",
       b + "\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" + std::string(11 << 20, 'v') +
           "\r\n" + b + "--",
       "invalid multipart form"},
      {"file part without a name", "",
       b + "\r\nContent-Disposition: form-data; filename=\"f\"" + "\r\n\r\n" + file + "\r\n" + b +
           "--",
       "missing file field (name: file)"},
      {"empty body", "", "", "invalid multipart form"},
      {"boundary only", "", b + "--", "missing file field (name: file)"},
      {"very long boundary", "multipart/form-data; boundary=" + std::string(60000, 'q'),
       MultipartBody(file), "invalid multipart form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty content_type stands for the regular header, whose boundary matches b, so the fault
    // lies in the body; the cases that set it send a well-formed body under a wrong header.
    std::string type = c.content_type.empty() ? MultipartHeaders()[0].second : c.content_type;
    auto reply = Request(svc_->port(), "POST", "/layers/" + layer + "/features", c.body,
                         {{"Content-Type", type}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, "{\"error\":\"" + c.error + "\"}\n");
  }
  ExpectSettled(*svc_, *db_);
  EXPECT_LE(db_->Rows(layer), 0);
}

// Request lines and headers that break HTTP's rules or stretch its sizes.
TEST_F(HostileWireTest, RequestLineAndHeaderAbuse) {
  const std::string host = "Host: 127.0.0.1\r\n";
  // Each header in extra must bring its own line end, since only the blank line that closes the
  // header block is added here.
  auto get = [&](const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\n" + host + extra + "\r\n";
  };
  // These come to 248,890 bytes (20,000 times 8, plus 88,890 digits), well below the 1 MiB that
  // the first case exceeds, so this case tries the number of headers and not their size.
  std::string many_headers;
  for (int i = 0; i < 20000; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  // Strings with a NUL inside are built with an explicit length, as the constructor would
  // otherwise stop at the NUL: the X-Nul line counts 12 bytes with its line end. Where several
  // statuses are listed, each is an acceptable answer. In the last case the 200 belongs to the
  // valid first request, because Exchange reads a single reply.
  struct Case {
    std::string name, request;
    std::vector<int> statuses;  // any of these, or a closed connection when empty
  } cases[] = {
      {"header block over 1 MiB",
       get("/healthz", "X-Big: " + std::string(1 << 21, 'a') + "\r\n"),
       {431}},
      {"target over 1 MiB", get("/layers/" + std::string(1 << 21, 'a')), {431}},
      {"twenty thousand headers", get("/healthz", many_headers), {200}},
      {"one header value over 64 KiB",
       get("/healthz", "X-Big: " + std::string(70000, 'a') + "\r\n"),
       {}},
      {"conflicting lengths",
       "POST /layers/hostile_x/features HTTP/1.1\r\n" + host +
           "Content-Length: 5\r\nContent-Length: 9\r\n\r\n",
       {400}},
      {"length overflow",
       "POST /layers/hostile_x/features HTTP/1.1\r\n" + host +
           "Content-Length: 99999999999999999999999\r\n\r\n",
       {400}},
      {"negative length",
       "POST /layers/hostile_x/features HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
       {400}},
      {"chunk size overflow",
       "POST /layers/hostile_x/features HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffffffff\r\nx\r\n0\r\n\r\n",
       {400}},
      {"chunk size not hex",
       "POST /layers/hostile_x/features HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       {400}},
      {"length and chunked",
       "PUT /layers/hostile_x/features/1 HTTP/1.1\r\n" + host +
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       {400}},
      {"NUL in a header", get("/healthz", std::string("X-Nul: a\0b\r\n", 12)), {400}},
      {"folded header", get("/healthz", "X-Fold: a\r\n  b\r\n"), {200, 400}},
      {"no version", "GET /healthz\r\n\r\n", {400}},
      {"unknown version", "GET /healthz HTTP/9.9\r\n" + host + "\r\n", {200, 400, 505}},
      {"binary request line",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n",
       {400}},
      {"huge method",
       std::string(100000, 'G') + " /healthz HTTP/1.1\r\n" + host + "\r\n",
       {400, 405}},
      {"asterisk target", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", {400, 404, 405}},
      {"absolute target", get("http://127.0.0.1/healthz"), {200, 400, 404}},
      {"NUL and bad escapes in target",
       get("/layers/a%00b%zz%/features/%FF%2F..%2f"),
       {400, 404, 405}},
      {"raw bytes in target", get("/layers/\xff\xfe/features"), {400, 404, 405}},
      {"dot segments", get("/layers/../../healthz/."), {400, 404}},
      {"expect without a body",
       "POST /layers/hostile_x HTTP/1.1\r\n" + host +
           "Expect: 100-continue\r\nContent-Length: 0\r\n\r\n",
       {201, 400}},
      {"garbage after a request",
       get("/healthz", "Connection: keep-alive\r\n") + "\x01\x02 nonsense\r\n\r\n",
       {200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Used only by cases without statuses: Exchange waits up to 30 s for a reply, so a time under
    // 5 s shows that the connection was not left hanging.
    const auto began = std::chrono::steady_clock::now();
    // The sending side stays open, so requests that announce a body and send none, like the one
    // with two lengths, must be refused from their headers alone.
    auto reply = Exchange(c.request);
    if (!c.statuses.empty()) {
      ASSERT_TRUE(reply.has_value());
      EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), reply->status), c.statuses.end())
          << reply->status_line;
    } else {
      // Closed at once, not left open until a timeout.
      EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    }
    // Stops at the first case that leaves the service unresponsive, so that later cases are not
    // blamed for it.
    ASSERT_TRUE(Answers(*svc_));
  }
  ExpectSettled(*svc_, *db_);
}

}  // namespace
}  // namespace geodock::test
