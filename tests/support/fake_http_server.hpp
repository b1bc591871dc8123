// FakeHttpServer: a small HTTP/1.1 server on 127.0.0.1 for tests that talk to an outside HTTP
// service (GeoServer). It records every request and answers as the test scripts it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/fd.hpp"

namespace geodock::test {

// One request as it arrived: the request line split up, headers in arrival order, the body
// after removing the chunked transfer coding (if any).
struct RecordedRequest {
  std::string method;
  std::string target;   // the raw request target: path and query exactly as sent
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of header `name` (ASCII case ignored), or the empty text.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// How to answer one request.
struct ScriptedReply {
  std::string status = "200 OK";  // written after "HTTP/1.1 " exactly as given
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length added if absent
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before writing anything; cut short by Stop
  bool close = false;                  // close the connection after this reply
};

class FakeHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Binds 127.0.0.1 on a free port and starts serving; aborts the test program if it cannot.
  FakeHttpServer();
  // Stops serving and joins every thread.
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string BaseURL() const;

  // Each request takes the oldest queued reply; when the queue is empty, the handler answers,
  // and without a handler the reply is "200 OK" with an empty body.
  void Enqueue(ScriptedReply reply);
  // Called on the connection's thread, possibly concurrently for concurrent connections.
  void SetHandler(Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least `n` requests have arrived; false when `timeout` passes first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Number of TCP connections accepted so far (shows whether clients reuse connections).
  size_t ConnectionCount() const;

  // Stops accepting, wakes delayed replies and closes open connections. Idempotent.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(util::UniqueFd fd);
  ScriptedReply NextReply(const RecordedRequest& request);
  // Sleeps for `delay` unless Stop comes first; false when stopped.
  bool Pause(std::chrono::milliseconds delay);

  util::UniqueFd listen_fd_;
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<ScriptedReply> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  size_t accepted_ = 0;

  std::thread acceptor_;
};

}  // namespace geodock::test
