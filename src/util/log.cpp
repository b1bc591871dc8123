/*
 * Stamps log lines with the local time and writes them under a mutex held only for the output, not
 * for the formatting. A logger on a descriptor also remembers its number, which lets WriteLines
 * join several lines into one text instead of calling the sink for each.
 */
#include "util/log.hpp"

#include <unistd.h>

#include <ctime>

#include "util/fd.hpp"

namespace geodock::util {

Logger::Logger(int fd) : sink_([fd](std::string_view line) { WriteAll(fd, line); }), fd_(fd) {}

Logger::Logger(Sink sink) : sink_(std::move(sink)) {}

std::string LogTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

std::string Logger::FinishLine(std::string_view message) {
  std::string line = LogTimePrefix();
  line.append(message);
  // The time prefix is already in place, so back() has a character to read even when message is
  // empty.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Logger::Print(std::string_view message) {
  std::string line = FinishLine(message);
  std::lock_guard lock(mu_);
  sink_(line);
}

void Logger::WriteLines(const std::vector<std::string>& lines) {
  // A logger built from a sink keeps fd_ at -1.
  if (fd_ < 0) {
    std::lock_guard lock(mu_);
    for (const auto& line : lines) sink_(line);
    return;
  }
  std::string text;
  size_t size = 0;
  for (const auto& line : lines) size += line.size();
  text.reserve(size);
  for (const auto& line : lines) text += line;
  std::lock_guard lock(mu_);
  WriteAll(fd_, text);
}

Logger& StdLog() {
  // Built on the first call, which the language makes safe among concurrent callers.
  static Logger logger(STDERR_FILENO);
  return logger;
}

}  // namespace geodock::util
