// The progress line of a long upload.
#include "handler/upload_report.hpp"

#include <gtest/gtest.h>

namespace geodock::handler {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLineTest, WritesMiBWithOneDecimalAndAWholeRate) {
  struct Case {
    int64_t features;
    uint64_t bytes;
    milliseconds elapsed;
    std::string line;
  } cases[] = {
      {0, 0, milliseconds(5000), "Upload progress: roads: 0 features, 0.0 MiB read, 0 features/s"},
      {120000, 53791539, milliseconds(5000),
       "Upload progress: roads: 120000 features, 51.3 MiB read, 24000 features/s"},
      // 10 features in 3 s is 3.33 a second; 5 in 2 s is 2.5, rounded up.
      {10, 1048576, milliseconds(3000),
       "Upload progress: roads: 10 features, 1.0 MiB read, 3 features/s"},
      {5, 104857, milliseconds(2000),
       "Upload progress: roads: 5 features, 0.1 MiB read, 3 features/s"},
      {7, 0, milliseconds(0), "Upload progress: roads: 7 features, 0.0 MiB read, 0 features/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine("roads", c.features, c.bytes, c.elapsed), c.line);
  }
}

}  // namespace
}  // namespace geodock::handler
