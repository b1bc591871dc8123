// A blocking HTTP/1.1 client for end-to-end tests: sends raw bytes or a simple request to
// 127.0.0.1 and reads replies, so tests see exactly what travels on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace geodock::test {

struct HttpReply {
  int status = 0;
  std::string status_line;  // "HTTP/1.1 200 OK"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

// One TCP connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Reads one reply (Content-Length or chunked or until close); nullopt on error or timeout.
  std::optional<HttpReply> ReadReply(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                     bool head = false);
  // True when the server closed the connection (reads EOF within `timeout`).
  bool WaitClosed(std::chrono::milliseconds timeout);
  void Close();
  int fd() const { return fd_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buf_;
};

// Sends one request with Content-Length (and Connection: close) and reads its reply.
std::optional<HttpReply> Request(uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view body = {},
                                 std::vector<std::pair<std::string, std::string>> headers = {});

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();

}  // namespace geodock::test
