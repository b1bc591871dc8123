/*
 * Runs the binary with fork and execve, its output going to two temporary files that stay readable
 * after it exits, until the destructor deletes them. WaitExit is the one place that reaps the
 * child; it records the result in exit_status_, which WaitReady and Kill go by. The port is
 * settled before the fork, either picked here or taken from HTTP_ADDR.
 */
#include "support/service_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/loopback.hpp"
#include "util/fd.hpp"

extern char** environ;

namespace geodock::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Finds a line such as "VmRSS:    5120 kB"; atol skips the blanks and stops at the unit, giving
// 5120. A missing file or field gives 0.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

}  // namespace

ServiceProcess::ServiceProcess(std::map<std::string, std::string> env, std::string binary) {
  if (binary.empty()) binary = GEODOCK_BINARY;
  if (!env.count("HTTP_ADDR")) {
    port_ = FreePort();
    env["HTTP_ADDR"] = "127.0.0.1:" + std::to_string(port_);
  } else {
    const std::string& addr = env["HTTP_ADDR"];
    port_ = static_cast<uint16_t>(std::atoi(addr.substr(addr.rfind(':') + 1).c_str()));
  }
  char out_tmpl[] = "/tmp/geodock-out.XXXXXX";
  char err_tmpl[] = "/tmp/geodock-err.XXXXXX";
  util::UniqueFd out_fd(::mkstemp(out_tmpl));
  util::UniqueFd err_fd(::mkstemp(err_tmpl));
  out_path_ = out_tmpl;
  err_path_ = err_tmpl;

  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var = *e;
    // Inherited variables that `env` also sets are left out, so that no name appears twice in the
    // block.
    if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of `vars`, which must not change from here until execve.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  // The child only redirects its output and calls execve. If that fails, _exit ends it with 127
  // without running the exit handlers copied from the test.
  if (pid_ == 0) {
    ::dup2(out_fd.Get(), STDOUT_FILENO);
    ::dup2(err_fd.Get(), STDERR_FILENO);
    char* argv[] = {binary.data(), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
}

ServiceProcess::~ServiceProcess() {
  Kill();
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

bool ServiceProcess::WaitReady(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked on every round, so a process that dies during start-up ends the wait at once instead
    // of using up the timeout.
    if (WaitExit(std::chrono::milliseconds(0)).has_value()) return false;
    Connection conn(port_);
    if (conn.ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (exit_status_ || pid_ <= 0) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The body runs at least once, so a timeout of 0 is a single poll without sleeping.
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is reported as the shell does: SIGKILL (9) gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (timeout.count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void ServiceProcess::Kill() {
  // A reaped pid may belong to another process by now, and a failed fork leaves -1, which kill
  // would take as every process it may signal.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  }
}

std::string ServiceProcess::Stdout() const { return ReadFile(out_path_); }
std::string ServiceProcess::Stderr() const { return ReadFile(err_path_); }
long ServiceProcess::PeakRssKiB() const { return StatusField(pid_, "VmHWM"); }
long ServiceProcess::RssKiB() const { return StatusField(pid_, "VmRSS"); }

}  // namespace geodock::test
