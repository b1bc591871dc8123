// The fixture of the GeoServer client tests: a fake GeoServer, a client pointed at it and the
// log lines the client wrote.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "geoserver/geoserver.hpp"
#include "support/fake_http_server.hpp"
#include "util/log.hpp"

namespace geodock::geoserver {

// Set up before main, so before any test starts a thread.
inline const CurlGlobal kCurlGlobal;

inline constexpr char kPassword[] = "pa:ss w0rd";

class GeoServerTest : public ::testing::Test {
 protected:
  // A complete configuration pointing at the fake server, under the path prefix "/geoserver".
  Config Cfg() const {
    return {server_.BaseURL() + "/geoserver", "admin", kPassword, "ws", "store"};
  }

  Client MakeClient(Config cfg, std::chrono::milliseconds request_timeout = kRequestTimeout) {
    return NewClient(std::move(cfg), log_, request_timeout);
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

  test::FakeHttpServer server_;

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

}  // namespace geodock::geoserver
