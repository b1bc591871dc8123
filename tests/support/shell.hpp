// A command run through the shell for the tests that drive command-line clients (GDAL, Python).
#pragma once

#include <string>
#include <utility>

namespace geodock::test {

// Runs `command` through the shell; its exit status (-1 when it did not exit normally) and what
// it printed on both streams.
std::pair<int, std::string> Shell(const std::string& command);

}  // namespace geodock::test
