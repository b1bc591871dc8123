// The test database: DATABASE_URL names a PostGIS database (scripts/pg start prints one).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace geodock::testing {

// The URL from DATABASE_URL; fails the calling test with a hint when it is unset.
inline std::string DatabaseURL() {
  const char* url = std::getenv("DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    ADD_FAILURE() << "DATABASE_URL is not set; start a cluster with `scripts/pg start DIR --fast` "
                     "and export the URL it prints";
    return {};
  }
  return url;
}

}  // namespace geodock::testing
