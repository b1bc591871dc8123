// Running the repository's scripts (scripts/pg, scripts/pgbouncer) and other commands from tests
// that start servers of their own.
#pragma once

#include <string>
#include <string_view>

namespace geodock::test {

// The path of scripts/<name> in the source tree.
std::string ScriptPath(std::string_view name);

// The path of tests/support/<name> in the source tree: a shared fixture file.
std::string FixturePath(std::string_view name);

// Runs `command` through the shell with its output discarded; true when it exits with status 0.
bool RunQuietly(const std::string& command);

// The standard output of `command` without trailing white space; empty when it cannot be run or
// exits with another status than 0.
std::string CommandOutput(const std::string& command);

}  // namespace geodock::test
