/*
 * Brings up the replicas one after another on loopback ports picked beforehand, then passes their
 * addresses to the haproxy script, whose output names the address to connect to. The constructor
 * stops at the first failure and leaves the reason in error_, with port_ still 0. Start serves the
 * first launch and every restart, and Stop leaves the process object in place so that Log can
 * still read its output.
 */
#include "support/replica_set.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>

#include "support/http_client.hpp"
#include "support/loopback.hpp"
#include "support/scripts.hpp"
#include "support/wait.hpp"

namespace geodock::test {
namespace {

bool Ready(uint16_t port) {
  auto reply = Request(port, "GET", "/readyz");
  return reply && reply->status == 200;
}

}  // namespace

ReplicaSet::ReplicaSet(int n, std::string database_url) {
  std::string servers;
  for (int i = 0; i < n; ++i) {
    const std::string addr = "127.0.0.1:" + std::to_string(FreePort());
    Replica& r = replicas_.emplace_back();
    // HTTP_ADDR stays in the stored environment, which is what keeps the port the same across
    // restarts. The empty GEOSERVER_* values override any the test itself inherited.
    r.env = {{"HTTP_ADDR", addr},        {"DATABASE_URL", database_url},
             {"GEOSERVER_URL", ""},      {"GEOSERVER_USER", ""},
             {"GEOSERVER_PASSWORD", ""}, {"GEOSERVER_WORKSPACE", ""},
             {"GEOSERVER_DATASTORE", ""}};
    servers += " " + addr;
    if (!Start(i)) {
      error_ = "replica " + std::to_string(i) + " did not start:\n" + Log(i);
      return;
    }
  }
  char tmpl[] = "/tmp/geodock-haproxy.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    error_ = "no directory for HAProxy";
    return;
  }
  // Set before HAProxy starts, so the destructor also cleans up after a failed start.
  dir_ = tmpl;
  const std::string address = CommandOutput(ScriptPath("haproxy") + " start " + dir_ + servers);
  if (address.empty()) {
    error_ = "HAProxy did not start (is it installed? scripts/setup installs it)";
    return;
  }
  port_ = static_cast<uint16_t>(std::atoi(address.substr(address.rfind(':') + 1).c_str()));
}

ReplicaSet::~ReplicaSet() {
  if (!dir_.empty()) {
    RunQuietly(ScriptPath("haproxy") + " stop " + dir_);
    RunQuietly("rm -rf '" + dir_ + "'");
  }
}

std::optional<int> ReplicaSet::Stop(int i, std::chrono::milliseconds limit) {
  ServiceProcess& process = *replicas_[i].process;
  ::kill(process.pid(), SIGTERM);
  auto status = process.WaitExit(limit);
  // The status stays nullopt after the kill, so a forced end can be told from an exit.
  if (!status) process.Kill();
  return status;
}

bool ReplicaSet::Start(int i) {
  Replica& r = replicas_[i];
  // Saved first, because replacing the process destroys the old one, and its destructor deletes
  // the file Stderr reads.
  if (r.process) r.earlier_runs += r.process->Stderr();
  r.process = std::make_unique<ServiceProcess>(r.env);
  if (!r.process->WaitReady()) return false;
  const uint16_t port = r.process->port();
  // An open port is not enough: /readyz may still answer something other than 200.
  return WaitFor([port] { return Ready(port); }, std::chrono::seconds(20));
}

std::string ReplicaSet::Log(int i) const {
  const Replica& r = replicas_[i];
  return r.earlier_runs + (r.process ? r.process->Stderr() : "");
}

std::string ReplicaSet::BalancerLog() const {
  return dir_.empty() ? "" : CommandOutput("cat '" + dir_ + "/haproxy.log'");
}

}  // namespace geodock::test
