// Logger: one line per call, prefixed with the local date and time ("2024/03/05 14:07:09 "),
// written whole and serialised so that lines of concurrent callers never interleave.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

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

  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Print(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  Sink sink_;
  std::mutex mu_;
};

// The local date and time as "2024/03/05 14:07:09 " (with the trailing blank).
std::string LogTimePrefix();

// The standard logger of the process: standard error.
Logger& StdLog();

}  // namespace geodock::util
