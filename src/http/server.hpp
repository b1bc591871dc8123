// Server: plain HTTP/1.1 on one address. The I/O threads read requests and write replies;
// handlers run on a worker pool, read the body on demand and fill a plain Reply.
// main starts one Server and stops it through Shutdown; tests start their own on port 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::http {

using Handler = util::Handler;

struct ServerOptions {
  int io_threads = 2;
  // A connection whose request header is not whole this long after it began is closed (a new
  // connection's header begins when it is accepted, a kept-alive one's with its first byte).
  // Request bodies are never timed. Zero: no limit.
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(60);
  // A kept-alive connection that sends nothing this long after a reply is closed. Zero: no limit.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  // Requests (by method and target) whose handling never waits: no body to read, no database,
  // no streamed reply. They are answered on the I/O thread that read them, without the hand-off
  // to a worker and back, which costs more than answering them. Unset: every request goes to
  // the workers.
  std::function<bool(std::string_view method, std::string_view target)> answers_at_once;
};

class Server {
 public:
  // Binds `address` ("host:port"; an empty host means every interface, port 0 a free port).
  // Fails with the bind or resolve error's text.
  static util::Result<std::unique_ptr<Server>> Listen(const std::string& address, Handler handler,
                                                      ServerOptions options = {});
  ~Server();

  // The bound port.
  uint16_t Port() const;
  // Serves until Stop() is called, a Shutdown has ended or the listener fails; returns the
  // failure, if any.
  util::Status Run();
  // Ends Run(): stops accepting and closes every connection. Safe from any thread.
  void Stop();

  // The counts of a finished Shutdown.
  struct Drained {
    size_t finished = 0;   // requests answered during the stop that ended on their own
    size_t cancelled = 0;  // requests cancelled at the deadline
  };
  // Stops gracefully; safe from any thread, once. Closes the listening socket at once; requests
  // in flight (and those that arrive on connections already open) run on, and their replies
  // close their connections. At `deadline` the requests still running are cancelled: their
  // contexts end and their body reads fail, so their database work rolls back. Run() returns
  // once none is left; then DrainCounts() tells how they ended.
  void Shutdown(std::chrono::steady_clock::time_point deadline);
  Drained DrainCounts() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace geodock::http
