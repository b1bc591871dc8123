// GeoServerTest: the fixture of the GeoServer client tests, a fake GeoServer, a client pointed at
// it and the log lines the client wrote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "geoserver/geoserver.hpp"
#include "support/fake_http_server.hpp"
#include "util/log.hpp"

namespace geodock::test {

// Set up before main, so before any test starts a thread.
inline const geoserver::CurlGlobal kCurlGlobal;

inline constexpr char kGeoServerPassword[] = "pa:ss w0rd";

class GeoServerTest : public ::testing::Test {
 protected:
  // A complete configuration pointing at the fake server, under the path prefix "/geoserver".
  geoserver::Config Cfg() const {
    return {server_.BaseURL() + "/geoserver", "admin", kGeoServerPassword, "ws", "store"};
  }

  geoserver::Client MakeClient(geoserver::Config cfg, std::chrono::milliseconds request_timeout =
                                                          geoserver::kRequestTimeout) {
    return geoserver::NewClient(std::move(cfg), log_, request_timeout);
  }

  // The log lines so far, without the time prefix and the line feed.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // "METHOD target" of every request the fake server received.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  FakeHttpServer server_;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  util::Logger log_{[this](std::string_view line) {
    line.remove_prefix(util::LogTimePrefix().size());
    line.remove_suffix(1);
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }};
};

}  // namespace geodock::test
