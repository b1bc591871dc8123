// A blocking HTTP/1.1 client for tests of the server and the service: sends raw bytes or a simple
// request to 127.0.0.1 and reads replies, so tests see exactly what travels on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/fd.hpp"

namespace geodock::test {

// Header fields in the order they are sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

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

  bool ok() const { return fd_.Valid(); }
  bool Send(std::string_view bytes);
  // Reads one reply (Content-Length or chunked or until close); nullopt on error or timeout.
  std::optional<HttpReply> ReadReply(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                     bool head = false);
  // True when the server closed the connection (reads EOF within `timeout`).
  bool WaitClosed(std::chrono::milliseconds timeout);
  void Close();
  int fd() const { return fd_.Get(); }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  util::UniqueFd fd_;
  std::string buf_;
};

// The bytes of one request to 127.0.0.1:port: the request line, Host, Connection: close,
// `headers`, a Content-Length and the body. The length is left out when `headers` hold one or a
// Transfer-Encoding, and for an empty body of a method other than POST and PUT.
std::string RequestText(uint16_t port, std::string_view method, std::string_view target,
                        std::string_view body = {}, const Headers& headers = {});

// Sends RequestText on a new connection and reads the reply; nullopt on a connection error or
// when no reply comes within a minute.
std::optional<HttpReply> Request(uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view body = {}, const Headers& headers = {});

}  // namespace geodock::test
