/*
 * Folds standard error into the pipe popen reads and unpacks the wait status; -1 means popen
 * failed or the shell ended abnormally.
 */
#include "support/shell.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace geodock::test {

std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace geodock::test
