// ScratchCluster: a PostGIS cluster of a test's own, in a temporary directory, that the test may
// stop and restart at will (the shared DATABASE_URL cluster is never touched that way). Started
// with scripts/pg; stopped and removed when the owner goes.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace geodock::test {

class ScratchCluster {
 public:
  // Creates and starts the cluster; url() is empty when that failed.
  ScratchCluster() {
    char tmpl[] = "/tmp/geodock-scratch-pg.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    url_ = Output(Script() + " start " + dir_ + " --fast");
    while (!url_.empty() && (url_.back() == '\n' || url_.back() == ' ')) url_.pop_back();
  }
  ~ScratchCluster() {
    if (dir_.empty()) return;
    Stop();
    Run("rm -rf '" + dir_ + "'");
  }
  ScratchCluster(const ScratchCluster&) = delete;
  ScratchCluster& operator=(const ScratchCluster&) = delete;

  const std::string& url() const { return url_; }

  // Fast shutdown: sessions are ended, open transactions roll back.
  bool Stop() { return Run(Script() + " stop " + dir_); }
  // Starts it again on the same port, or stops and starts it when it runs (fast shutdown).
  bool Restart() { return Run(PgCtl() + " -m fast -w -t 60 restart"); }

 private:
  static std::string Script() { return std::string(GEODOCK_SOURCE_DIR) + "/scripts/pg"; }

  // pg_ctl restart reuses the options of the last start (postmaster.opts), port included, and
  // starts a stopped cluster "anyway". Run as the cluster's owner, as scripts/pg does.
  std::string PgCtl() const {
    std::string as_owner = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    const char* bin = std::getenv("PGBIN");
    return as_owner + (bin && *bin ? bin : "/usr/lib/postgresql/15/bin") + "/pg_ctl -D " + dir_ +
           "/data -l " + dir_ + "/server.log";
  }

  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  static std::string Output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (size_t n = ::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    return ::pclose(p) == 0 ? out : std::string();
  }

  std::string dir_;
  std::string url_;
};

}  // namespace geodock::test
