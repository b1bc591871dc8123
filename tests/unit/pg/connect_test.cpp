// Opening a pool against a server that never answers ends with the context.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pg/pool.hpp"
#include "support/loopback.hpp"
#include "util/context.hpp"

namespace geodock::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ConnectTest, ConnectingHonoursTheDeadline) {
  // The TCP handshake completes, the server never answers.
  test::SilentListener server;
  std::string url = "postgres://nobody@127.0.0.1:" + std::to_string(server.port()) +
                    "/gis?sslmode=disable&connect_timeout=0";

  auto ctx = util::Context::WithDeadline(util::Context::Background(), Clock::now() + 300ms);
  auto start = Clock::now();
  auto pool = Pool::Open(*ctx, url);
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().message(), "context deadline exceeded");
}

}  // namespace
}  // namespace geodock::pg
