// Logger: one line per call, prefixed with the local date and time ("2024/03/05 14:07:09 "),
// written whole and serialised so that lines of concurrent callers never interleave.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace geodock::util {

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Writes to the file descriptor `fd` (not owned).
  explicit Logger(int fd);
  // Hands every finished line (prefix and line feed included) to `sink`.
  explicit Logger(Sink sink);

  // Writes the prefix, `message`, and a line feed unless `message` already ends in one.
  void Print(std::string_view message);

  // The line Print would write for `message` now: prefix, message and line feed.
  static std::string FinishLine(std::string_view message);
  // Writes finished lines, in order and uninterrupted by other callers: to a descriptor with one
  // write, to a sink with one call per line.
  void WriteLines(const std::vector<std::string>& lines);

  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Print(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  Sink sink_;
  int fd_ = -1;  // the descriptor written to, when not a sink of the caller's
  std::mutex mu_;
};

// The local date and time as "2024/03/05 14:07:09 " (with the trailing blank).
std::string LogTimePrefix();

// The standard logger of the process: standard error.
Logger& StdLog();

}  // namespace geodock::util
