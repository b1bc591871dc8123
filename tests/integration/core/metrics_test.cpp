// /metrics on the running service: the scrape passes the format checker operators use, uploads
// are counted exactly, and routes are labelled by their patterns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/geojson.hpp"
#include "support/scripts.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

// Drives the running service over HTTP and judges the text it then returns from /metrics. Each
// test sends its requests through Call, takes the exposition text with Scrape, and either hands it
// to promtool, reads single samples with Value, or searches it for labels. The counters live in
// the service and grow with every request, so the order of requests and scrapes decides what a
// test sees. Tables that the uploads fill are dropped before and after use.
class MetricsTest : public ServiceTest {
 protected:
  // A failed request is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value. The caller then gets a default reply instead of dereferencing an empty
  // optional.
  HttpReply Call(std::string_view method, std::string_view target, std::string_view body = {},
                 const Headers& headers = {}) {
    auto reply = Request(svc_->port(), method, target, body, headers);
    EXPECT_TRUE(reply.has_value()) << method << " " << target;
    return reply.value_or(HttpReply{});
  }

  std::string Scrape() {
    HttpReply reply = Call("GET", "/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return reply.body;
  }

  // The value of the sample written exactly as `series` ("name{labels}"); 0 when absent.
  static double Value(const std::string& scrape, const std::string& series) {
    // The newline and the trailing space pin the match to a whole series name at a line start.
    // Prepending a newline to the scrape lets its first line match too, and shifts positions by
    // one, hence the -1 below: for series "a" in "a 5", at is 0, the prefix has 3 characters, and
    // parsing starts at index 2, the "5".
    std::string prefix = "\n" + series + " ";
    size_t at = ("\n" + scrape).find(prefix);
    if (at == std::string::npos) return 0;
    return std::strtod(scrape.c_str() + at + prefix.size() - 1, nullptr);
  }
};

TEST_F(MetricsTest, PromtoolAcceptsTheScrape) {
  if (CommandOutput("command -v promtool").empty()) {
    GTEST_SKIP() << "promtool not found (Debian package prometheus; scripts/setup installs it): "
                    "the scrape is not checked";
  }
  db_->Drop("metrics_kinds");
  const std::string collection = FeatureCollection(TaggedFeatures(3, "k"));
  EXPECT_EQ(Call("GET", "/healthz").status, 200);
  EXPECT_EQ(Call("GET", "/no/such/route").status, 404);
  EXPECT_EQ(Call("BREW", "/healthz").status, 405);
  EXPECT_EQ(Call("POST", "/layers/metrics_kinds/features", JSONBody(collection)).status, 200);
  EXPECT_EQ(
      Call("POST", "/layers/metrics_kinds/features", MultipartBody(collection), MultipartHeaders())
          .status,
      200);
  EXPECT_EQ(Call("POST", "/layers/metrics_kinds/features", "{not json").status, 400);
  // Deleting from a table that does not exist makes PostgreSQL report SQLSTATE 42P01, whose class
  // is the "42" looked for below.
  EXPECT_EQ(Call("DELETE", "/layers/metrics_missing_table/features/1").status, 400);
  const std::string scrape = Scrape();
  db_->Drop("metrics_kinds");

  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/geodock-scrape.XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // promtool reads it.
  std::ofstream(path, std::ios::binary) << scrape;
  std::string out =
      CommandOutput("promtool check metrics < " + std::string(path) + " 2>&1; echo \"exit $?\"");
  ::unlink(path);
  // Equality also rejects lint warnings: stderr is merged into the output, so any message before
  // the exit line fails the test.
  EXPECT_EQ(out, "exit 0") << scrape;
  // Every kind of series is there.
  for (const char* name :
       {"geodock_http_requests_total{", "geodock_http_request_duration_seconds_bucket{",
        "geodock_upload_features_total{", "geodock_upload_bytes_total{",
        "geodock_uploads_in_flight ", "geodock_upload_retries_total ",
        "geodock_db_connections_in_use ", "geodock_db_connections_idle ",
        "geodock_db_connections_waiting ", "geodock_db_errors_total{class=\"42\"}"}) {
    EXPECT_NE(scrape.find(name), std::string::npos) << name;
  }
}

TEST_F(MetricsTest, CountsAnUploadExactly) {
  db_->Drop("metrics_exact");
  struct Case {
    std::string mode;
    std::string body;
    Headers headers;
    int features;  // committed
  } cases[] = {
      {"json", JSONBody(FeatureCollection(TaggedFeatures(7, "j"))), {}, 7},
      {"multipart-stream", MultipartBody(FeatureCollection(TaggedFeatures(5, "m"))),
       MultipartHeaders(), 5},
      // Rolled back at its third feature: its bytes were read, none of its features count.
      {"json",
       JSONBody(FeatureCollection({Feature(Point(1)), Feature(Point(2)), R"({"type":"Feature"})"})),
       {},
       0},
      {"multipart-stream",
       MultipartBody(FeatureCollection({Feature(Point(1)), R"({"type":"Feature"})"})),
       MultipartHeaders(), 0},
  };
  // Cases share modes and counters accumulate, so each one compares the scrapes just before and
  // after its upload. The first json case must add 7 features, the later rolled-back one 0.
  for (const auto& c : cases) {
    const std::string features = "geodock_upload_features_total{mode=\"" + c.mode + "\"}";
    const std::string bytes = "geodock_upload_bytes_total{mode=\"" + c.mode + "\"}";
    const std::string before = Scrape();
    HttpReply reply = Call("POST", "/layers/metrics_exact/features", c.body, c.headers);
    EXPECT_EQ(reply.status, c.features > 0 ? 200 : 400) << reply.body;
    const std::string after = Scrape();
    EXPECT_EQ(Value(after, features) - Value(before, features), c.features) << c.mode;
    // The whole body counts, multipart framing included, even when the upload is refused.
    EXPECT_EQ(Value(after, bytes) - Value(before, bytes), static_cast<double>(c.body.size()))
        << c.mode;
    EXPECT_EQ(Value(after, "geodock_uploads_in_flight"), 0);
  }
  db_->Drop("metrics_exact");
}

TEST_F(MetricsTest, RoutesAreLabelledByPattern) {
  db_->Drop("metrics_raw_name");
  Call("POST", "/layers/metrics_raw_name/features",
       JSONBody(FeatureCollection({Feature(Point(1))})));
  Call("PUT", "/layers/metrics_raw_name/features/id-4711", Feature(Point(2)));
  Call("DELETE", "/layers/metrics_raw_name/features/id-4711");
  Call("GET", "/layers/metrics_raw_name/unknown-part");
  const std::string scrape = Scrape();
  db_->Drop("metrics_raw_name");

  // Every route label is a pattern or the one label of requests no route took.
  std::regex route_label("route=\"([^\"]*)\"");
  // Counted so that a scrape without any route label cannot pass the loop unchecked.
  int labels = 0;
  // The iterator keeps a pointer to the regex, so route_label must be a named object that outlives
  // the loop.
  for (auto it = std::sregex_iterator(scrape.begin(), scrape.end(), route_label);
       it != std::sregex_iterator(); ++it, ++labels) {
    const std::string label = (*it)[1];
    EXPECT_TRUE(label == "unmatched" || label.starts_with("/")) << label;
  }
  EXPECT_GT(labels, 0);
  // Neither the layer name nor the feature id may leak into a label, or each new one would open a
  // series of its own.
  EXPECT_EQ(scrape.find("metrics_raw_name"), std::string::npos);
  EXPECT_EQ(scrape.find("4711"), std::string::npos);
  // An absolute count, not a difference: it holds only while no other request to this service has
  // produced the same labels.
  EXPECT_EQ(Value(scrape,
                  "geodock_http_requests_total{method=\"PUT\",route=\"/layers/{layer}/"
                  "features/{id}\",code=\"200\"}"),
            1);
  EXPECT_EQ(
      Value(scrape, "geodock_http_requests_total{method=\"GET\",route=\"unmatched\",code=\"404\"}"),
      1);
}

}  // namespace
}  // namespace geodock::test
