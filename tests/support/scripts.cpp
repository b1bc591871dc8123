/*
 * Builds paths below the compiled-in GEODOCK_SOURCE_DIR and runs shell commands, reporting failure
 * as false or an empty string.
 */
#include "support/scripts.hpp"

#include <stdio.h>

#include <cstdlib>

namespace geodock::test {

std::string ScriptPath(std::string_view name) {
  return std::string(GEODOCK_SOURCE_DIR) + "/scripts/" + std::string(name);
}

std::string FixturePath(std::string_view name) {
  return std::string(GEODOCK_SOURCE_DIR) + "/tests/support/" + std::string(name);
}

bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (size_t n = ::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A non-zero wait status discards what was already read, so partial output of a failed command
  // is never taken for a result.
  if (::pclose(p) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace geodock::test
