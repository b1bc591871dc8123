#include "util/log.hpp"

#include <unistd.h>

#include <ctime>

#include "util/fd.hpp"

namespace geodock::util {

Logger::Logger(int fd) : sink_([fd](std::string_view line) { WriteAll(fd, line); }) {}

Logger::Logger(Sink sink) : sink_(std::move(sink)) {}

std::string LogTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void Logger::Print(std::string_view message) {
  std::string line = LogTimePrefix();
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  sink_(line);
}

Logger& StdLog() {
  static Logger logger(STDERR_FILENO);
  return logger;
}

}  // namespace geodock::util
