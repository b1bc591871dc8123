// What the test environment provides: the test database (DATABASE_URL, which scripts/test sets
// and `scripts/pg start` prints) and the switch for long tests (GEODOCK_LONG_TESTS).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace geodock::test {

// The URL from DATABASE_URL; fails the calling test with a hint when it is unset.
inline std::string DatabaseURL() {
  const char* url = std::getenv("DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    ADD_FAILURE() << "DATABASE_URL is not set: run the tests through scripts/test, or start a "
                     "cluster with `scripts/pg start DIR --fast` and export the URL it prints";
    return {};
  }
  return url;
}

// Long tests (large uploads, clusters of their own, load) run only when GEODOCK_LONG_TESTS is 1,
// as scripts/test sets it in CI.
inline bool LongTestsEnabled() {
  const char* v = std::getenv("GEODOCK_LONG_TESTS");
  return v != nullptr && std::string_view(v) == "1";
}
inline constexpr const char* kLongTestsOff = "long test: set GEODOCK_LONG_TESTS=1 to run it";

}  // namespace geodock::test
