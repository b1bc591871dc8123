// A cancelled request ends a long upload promptly, its transaction rolled back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::Name;
using test::Point;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A collection of `n` features, produced as it is read.
class GeneratedCollection : public json::ByteSource {
 public:
  explicit GeneratedCollection(int n) : n_(n) {
    pending_ = R"({"type":"FeatureCollection","features":[)";
  }
  // Tops up pending_ until it can fill buf or the text has ended, so it never holds much more than
  // one read plus one feature. Once everything has been handed out it returns 0.
  util::Result<size_t> Read(char* buf, size_t len) override {
    while (pending_.size() < len && i_ <= n_) {
      // The closing brackets take a turn of their own: with n_ = 2, i_ = 0 and 1 add features, i_
      // = 2 adds "]}", and i_ = 3 stops the loop for good.
      if (i_ == n_) {
        pending_ += "]}";
      } else {
        pending_ +=
            (i_ ? "," : "") + Feature(Point(i_), "{\"n\":" + std::to_string(i_) + ",\"s\":\"v\"}");
      }
      ++i_;
    }
    size_t k = std::min(len, pending_.size());
    std::copy_n(pending_.data(), k, buf);
    pending_.erase(0, k);
    return k;
  }

 private:
  const int n_;
  int i_ = 0;
  std::string pending_;
};

using CancelUploadTest = test::UploadTest;

TEST_F(CancelUploadTest, CancelEndsAStreamedUploadAndRollsItBack) {
  for (WriteMode mode : {WriteMode::kPipelined, WriteMode::kOneAtATime}) {
    SCOPED_TRACE(Name(mode));
    std::string layer = Layer("cancelled_upload");
    auto ctx = util::Context::WithCancel(bg_);
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(400ms);
      ctx->Cancel();
    });
    // Far more features than can be written in 400 ms, so the cancel lands in the middle of the
    // upload.
    GeneratedCollection source(50'000'000);
    auto start = Clock::now();
    auto got = UpsertFeatureCollectionStream(*ctx, *db_, layer, 4326, "", source, {mode});
    auto took = Clock::now() - start;
    // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
    // joinable would end the whole test program.
    canceller.join();
    ASSERT_FALSE(got.status.ok());
    EXPECT_EQ(got.status.error().message(), "context canceled");
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(TableExists(layer));
    // The table itself outlives the rollback, but the property columns n and s must not.
    EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"}, {"geom", "geometry"}}));
    EXPECT_EQ(Dump(layer), pg::Rows{});
    // The pool is whole again: nothing is held, and new work goes through.
    EXPECT_TRUE(db_->Ping(*bg_).ok());
  }
}

TEST_F(CancelUploadTest, DeadlineEndsABodyUpload) {
  std::string layer = Layer("deadline_upload");
  feature::FeatureCollection fc{"FeatureCollection", {}};
  for (int i = 0; i < 200'000; ++i) {
    fc.features.push_back({std::nullopt, "Feature", Point(i), "{\"n\":" + std::to_string(i) + "}"});
  }
  // The deadline is set only after the features are built, so building them uses up none of the
  // 500 ms.
  auto ctx = util::Context::WithDeadline(bg_, Clock::now() + 500ms);
  auto got = UpsertFeatureCollection(*ctx, *db_, layer, 4326, "", fc);
  ASSERT_FALSE(got.status.ok());
  EXPECT_EQ(got.status.error().message(), "context deadline exceeded");
  // Measured from the deadline, not from the start: this is how long the upload ran on after its
  // time was up.
  EXPECT_LT(Clock::now() - *ctx->Deadline(), 3s);
  EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"}, {"geom", "geometry"}}));
  EXPECT_EQ(Dump(layer), pg::Rows{});
}

}  // namespace
}  // namespace geodock::store
