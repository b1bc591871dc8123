// Server: plain HTTP/1.1 on one address. The I/O threads read requests and write replies;
// handlers run on a worker pool, read the body on demand and fill a plain Reply.
// main starts one Server; tests start their own on port 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::http {

using Handler = util::Handler;

class Server {
 public:
  // Binds `address` ("host:port"; an empty host means every interface, port 0 a free port).
  // Fails with the bind or resolve error's text.
  static util::Result<std::unique_ptr<Server>> Listen(const std::string& address, Handler handler,
                                                      int io_threads = 2);
  ~Server();

  // The bound port.
  uint16_t Port() const;
  // Serves until Stop() is called or the listener fails; returns the failure, if any.
  util::Status Run();
  // Ends Run(): stops accepting and closes every connection. Safe from any thread.
  void Stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace geodock::http
