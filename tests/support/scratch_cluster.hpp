// ScratchCluster: a PostGIS cluster of a test's own, in a temporary directory, that the test may
// stop and restart at will (the shared DATABASE_URL cluster is never touched that way). Started
// with scripts/pg; stopped and removed when the owner goes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/scripts.hpp"

namespace geodock::test {

class ScratchCluster {
 public:
  // Creates and starts the cluster; url() is empty when that failed.
  ScratchCluster() {
    char tmpl[] = "/tmp/geodock-scratch-pg.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    url_ = CommandOutput(ScriptPath("pg") + " start " + dir_ + " --fast");
  }
  ~ScratchCluster() {
    if (dir_.empty()) return;
    Stop();
    RunQuietly("rm -rf '" + dir_ + "'");
  }
  ScratchCluster(const ScratchCluster&) = delete;
  ScratchCluster& operator=(const ScratchCluster&) = delete;

  const std::string& url() const { return url_; }

  // Fast shutdown: sessions are ended, open transactions roll back.
  bool Stop() { return RunQuietly(ScriptPath("pg") + " stop " + dir_); }
  // Starts it again on the same port, or stops and starts it when it runs (fast shutdown).
  bool Restart() { return RunQuietly(PgCtl() + " -m fast -w -t 60 restart"); }

 private:
  // pg_ctl restart reuses the options of the last start (postmaster.opts), port included, and
  // starts a stopped cluster "anyway". Run as the cluster's owner, as scripts/pg does.
  std::string PgCtl() const {
    std::string as_owner = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    const char* bin = std::getenv("PGBIN");
    return as_owner + (bin && *bin ? bin : "/usr/lib/postgresql/15/bin") + "/pg_ctl -D " + dir_ +
           "/data -l " + dir_ + "/server.log";
  }

  std::string dir_;
  std::string url_;
};

}  // namespace geodock::test
