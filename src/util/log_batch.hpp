// LogBatch: finished lines of one Logger held back briefly and written together, with one call
// of the logger's sink, before anything that depends on them goes out. Each I/O loop of the
// server holds one for the request log of the requests it answers itself; used on that loop's
// thread alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/log.hpp"

namespace geodock::util {

class LogBatch {
 public:
  // Holds `message` as a line of `logger`, finished now (its time prefix is the time of this
  // call). Lines of another logger held before are written first.
  void Add(Logger& logger, std::string_view message);
  // True once per run of held lines: the caller then queues one Flush for them, ahead of what
  // must wait for them.
  bool StartFlush();
  // Writes the held lines, in the order they came, and ends the run.
  void Flush();

 private:
  Logger* logger_ = nullptr;
  std::vector<std::string> lines_;
  bool flush_queued_ = false;
};

}  // namespace geodock::util
