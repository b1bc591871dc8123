// Progress lines of a long upload, with the period shortened: they come while the upload runs
// and stop when it ends.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "handler/features.hpp"
#include "store/layer_versions.hpp"
#include "store/layers.hpp"
#include "support/database_fixture.hpp"
#include "support/geojson.hpp"
#include "support/request_record.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using std::chrono::milliseconds;

// Hands out a body in `chunks` pieces, waiting `pause` before each: a client on a slow line.
class SlowBody : public util::BodyReader {
 public:
  SlowBody(std::string text, size_t chunks, milliseconds pause)
      : text_(std::move(text)), chunk_(text_.size() / chunks + 1), pause_(pause) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    std::this_thread::sleep_for(pause_);
    size_t k = std::min({n, chunk_, text_.size() - at_});
    std::copy_n(text_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  const std::string text_;
  const size_t chunk_;
  const milliseconds pause_;
  size_t at_ = 0;
};

class UploadProgressTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(store::EnsureLayerVersions(*bg_, *db_).ok());
  }
  void TearDown() override { (void)store::DropLayer(*bg_, *db_, kLayer); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  static constexpr const char* kLayer = "progress_slow";
  std::mutex mu_;
  std::vector<std::string> lines_;
  // Runs the upload route, its progress lines going to log_, over `body` into kLayer.
  util::Reply Upload(handler::UploadReporting reporting, util::BodyReader& body) {
    reporting.progress_log = &log_;
    util::Handler upload = handler::UpsertFeatureCollection(
        *db_, 4326, nullptr, std::make_shared<handler::UploadReporter>(reporting));
    util::Request req = MakeRequest("POST", std::string("/layers/") + kLayer + "/features");
    req.params["layer"] = kLayer;
    req.body = &body;
    util::Reply reply;
    upload(req, reply);
    return reply;
  }

  util::Logger log_{[this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }};
};

TEST_F(UploadProgressTest, LinesComeWhileAnUploadRunsAndStopWhenItEnds) {
  ASSERT_TRUE(store::DropLayer(*bg_, *db_, kLayer).ok());
  handler::UploadReporting reporting;
  reporting.progress_period = milliseconds(40);

  const std::string body = JSONBody(FeatureCollection(TaggedFeatures(200, "p")));
  SlowBody slow(body, 10, milliseconds(50));  // about half a second: a dozen periods
  util::Reply reply = Upload(reporting, slow);
  ASSERT_EQ(reply.status(), 200) << reply.body();

  const std::vector<std::string> during = Lines();
  EXPECT_GE(during.size(), 4u);
  const std::regex form(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Upload progress: progress_slow: (\d+) features, )"
      R"((\d+\.\d) MiB read, (\d+) features/s\n)");
  double last_mib = 0;
  for (const std::string& line : during) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    double mib = std::stod(m[2]);
    EXPECT_GE(mib, last_mib) << line;  // bytes read only grow
    last_mib = mib;
  }
  EXPECT_LE(last_mib, static_cast<double>(body.size()) / (1 << 20) + 0.05);

  std::this_thread::sleep_for(milliseconds(200));  // five more periods
  EXPECT_EQ(Lines().size(), during.size()) << "a progress line after the upload ended";
}

TEST_F(UploadProgressTest, AShortUploadLogsNoProgress) {
  ASSERT_TRUE(store::DropLayer(*bg_, *db_, kLayer).ok());
  const std::string body = JSONBody(FeatureCollection(TaggedFeatures(3, "q")));
  SlowBody quick(body, 1, milliseconds(0));
  util::Reply reply = Upload({}, quick);  // the five-second period
  ASSERT_EQ(reply.status(), 200) << reply.body();
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace geodock::test
