// ServiceProcess: runs the geodock binary for end-to-end tests, with its own environment, its
// standard output and error captured in files, and a port of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace geodock::test {

class ServiceProcess {
 public:
  // `env` is added to (and overrides) the test's own environment. Unless it sets HTTP_ADDR,
  // the service listens on 127.0.0.1 at a free port. `binary` defaults to the built geodock.
  explicit ServiceProcess(std::map<std::string, std::string> env = {}, std::string binary = "");
  // Kills the process if it still runs.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits until the port accepts connections; false when the process exits first or `timeout`
  // passes.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the process to exit; its exit status, or nullopt on timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Kill();

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;
  // Peak resident memory so far, in KiB (from /proc; 0 when it cannot be read).
  long PeakRssKiB() const;
  long RssKiB() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string out_path_, err_path_;
  std::optional<int> exit_status_;
};

}  // namespace geodock::test
