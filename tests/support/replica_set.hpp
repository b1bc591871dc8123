// ReplicaSet: several geodock processes on one database behind HAProxy, configured as
// deploy/haproxy.cfg is (through scripts/haproxy), for the end-to-end tests of running replicas.
// Each replica keeps its port across restarts, so that the load balancer finds it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/service_process.hpp"

namespace geodock::test {

class ReplicaSet {
 public:
  // Starts `n` replicas against `database_url`, waits until each answers /readyz with 200, then
  // starts HAProxy in front of them. error() tells what did not start, if anything.
  ReplicaSet(int n, std::string database_url);
  // Stops HAProxy and kills the replicas still running.
  ~ReplicaSet();
  ReplicaSet(const ReplicaSet&) = delete;
  ReplicaSet& operator=(const ReplicaSet&) = delete;

  const std::string& error() const { return error_; }
  // HAProxy's port on 127.0.0.1.
  uint16_t port() const { return port_; }
  int size() const { return static_cast<int>(replicas_.size()); }

  // Sends SIGTERM to replica `i` and waits up to `limit` for it to exit: its exit status, or
  // nullopt when it still runs (then it is killed).
  std::optional<int> Stop(int i, std::chrono::milliseconds limit);
  // Starts replica `i` again on its port; true once it answers /readyz with 200.
  bool Start(int i);
  // What replica `i` wrote to standard error, over all its runs so far.
  std::string Log(int i) const;
  // HAProxy's log: one line per request, and the replicas it took out and back.
  std::string BalancerLog() const;

 private:
  struct Replica {
    std::map<std::string, std::string> env;
    std::unique_ptr<ServiceProcess> process;
    std::string earlier_runs;  // standard error of the runs before the current one
  };

  std::vector<Replica> replicas_;
  std::string dir_;  // HAProxy's configuration and log
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace geodock::test
