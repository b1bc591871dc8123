// The console's routes in the service's route table, served from the assets built into the binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler/console_assets.hpp"
#include "router.hpp"

namespace geodock {
namespace {

// What is kept of a reply once Serve returns, since the Reply itself is local to that call.
struct Served {
  int status;
  std::string body;
  util::Headers headers;
};

// Runs one request through the whole router without a socket. Router, App and log are built anew
// on each call, so nothing carries over between requests, and two replies can differ only through
// the arguments.
Served Serve(const std::string& method, const std::string& target,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  std::vector<std::string> lines;
  // The log writes into a local vector that no test reads. Both it and the vector are declared
  // before the handler, which holds a pointer to the log through the options, so they outlive it.
  util::Logger log([&](std::string_view l) { lines.emplace_back(l); });
  RouterOptions options;
  options.request_log = &log;
  auto handler = buildRouter(App{}, options);
  util::Request req;
  req.method = method;
  req.target = target;
  req.version = "HTTP/1.1";
  req.remote_addr = "192.0.2.1:4711";
  req.ctx = util::Context::Background();
  for (const auto& [k, v] : headers) req.headers.Add(k, v);
  util::Reply reply;
  handler(req, reply);
  return {reply.status(), reply.body(), reply.headers()};
}

// An unknown path gives an empty view, not a failure, so callers check for content before they
// compare with it.
std::string_view BuiltIn(std::string_view path) {
  for (const auto& asset : handler::BuiltInConsoleAssets()) {
    if (asset.path == path) return asset.bytes;
  }
  return {};
}

TEST(ConsoleRoutesTest, AssetsWithTheirTypes) {
  // The directory path and index.html give the same asset, and the query in "favicon.svg?v=1"
  // plays no part in finding the file.
  struct Case {
    std::string target, type, asset;
  } cases[] = {
      {"/console/", "text/html; charset=utf-8", "index.html"},
      {"/console/index.html", "text/html; charset=utf-8", "index.html"},
      {"/console/main.js", "text/javascript; charset=utf-8", "main.js"},
      {"/console/console.css", "text/css; charset=utf-8", "console.css"},
      {"/console/leaflet.js", "text/javascript; charset=utf-8", "leaflet.js"},
      {"/console/leaflet.vectorgrid.js", "text/javascript; charset=utf-8", "leaflet.vectorgrid.js"},
      {"/console/images/layers.png", "image/png", "images/layers.png"},
      {"/console/favicon.svg?v=1", "image/svg+xml", "favicon.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Served got = Serve("GET", c.target);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.headers.Get("Content-Type"), c.type);
    // Without this, an asset missing from the binary would compare equal to an empty body.
    ASSERT_FALSE(BuiltIn(c.asset).empty());
    EXPECT_EQ(got.body, BuiltIn(c.asset));
    EXPECT_EQ(got.headers.Get("Cache-Control"), "no-cache");
    EXPECT_EQ(got.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.headers.Get("Content-Security-Policy"),
              "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'");
  }
}

TEST(ConsoleRoutesTest, PngIsBinaryAndWhole) {
  std::string_view png = BuiltIn("images/marker-icon.png");
  // Stops the test before the size minus 8 below could wrap around on a short or missing asset.
  ASSERT_GT(png.size(), 8u);
  // The signature holds a byte above 127, a CR LF pair and a control byte, so it shows damage from
  // any handling of the file as text. The length is given because these are bytes, not a C string.
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // A PNG ends with the IEND chunk, whose type is followed by a four-byte checksum, so the name
  // starts 8 bytes before the end. A truncated asset fails here.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(ConsoleRoutesTest, RedirectsUnknownPathsAndMethods) {
  // The redirect target is relative, so it also works behind a path prefix: from /geo/console it
  // leads to /geo/console/. An encoded slash does not separate segments, and ".." does not climb
  // out to /healthz. HEAD has to be allowed by the route itself: the console takes it, /healthz
  // answers 405.
  struct Case {
    std::string method, target;
    int status;
    std::string location, body;
    std::vector<std::string> allow;
  } cases[] = {
      {"GET", "/console", 301, "console/", "", {}},
      {"HEAD", "/console", 301, "console/", "", {}},
      {"GET", "/console/nothing.js", 404, "", "404 page not found\n", {}},
      {"GET", "/console/images/", 404, "", "404 page not found\n", {}},
      {"GET", "/console/images%2Flayers.png", 404, "", "404 page not found\n", {}},
      {"GET", "/console/a/b/c.js", 404, "", "404 page not found\n", {}},
      {"GET", "/console/../healthz", 404, "", "404 page not found\n", {}},
      {"POST", "/console/", 405, "", "", {"GET", "HEAD"}},
      {"DELETE", "/console/main.js", 405, "", "", {"GET", "HEAD"}},
      {"HEAD", "/healthz", 405, "", "", {"GET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Served got = Serve(c.method, c.target);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.headers.Get("Location"), c.location);
    EXPECT_EQ(got.body, c.body);
    // Compared as a list, so the order counts: GET before HEAD. An empty list means the header is
    // absent.
    EXPECT_EQ(got.headers.Values("Allow"), c.allow);
  }
}

TEST(ConsoleRoutesTest, HeadAndRevalidation) {
  Served get = Serve("GET", "/console/main.js");
  Served head = Serve("HEAD", "/console/main.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.fields().size(), get.headers.fields().size());
  EXPECT_EQ(head.headers.Get("Content-Type"), get.headers.Get("Content-Type"));
  // The reply record keeps the body; the server core leaves it off the wire for HEAD.
  EXPECT_EQ(head.body, get.body);

  // The tag is taken from a live reply, so the test depends on its length and on its differing
  // between files, not on its value.
  std::string etag = get.headers.Get("ETag");
  ASSERT_EQ(etag.size(), 22u) << etag;
  EXPECT_NE(etag, Serve("GET", "/console/api.js").headers.Get("ETag"));
  // A match may be the tag alone, one member of a list, or "*", which stands for any current
  // version. Each gives 304 with an empty body and the tag repeated; the foreign tag alone,
  // further down, gets the full answer.
  for (std::string tag : {etag, "\"x\", " + etag, std::string("*")}) {
    Served again = Serve("GET", "/console/main.js", {{"If-None-Match", tag}});
    EXPECT_EQ(again.status, 304) << tag;
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.headers.Get("ETag"), etag);
  }
  EXPECT_EQ(Serve("GET", "/console/main.js", {{"If-None-Match", "\"x\""}}).status, 200);
}

}  // namespace
}  // namespace geodock
