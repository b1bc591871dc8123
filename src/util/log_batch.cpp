/*
 * Gathers finished log lines for one logger and writes them together.
 */
#include "util/log_batch.hpp"

namespace geodock::util {

void LogBatch::Add(Logger& logger, std::string_view message) {
  // The held lines belong to the previous logger, so they go out before logger_ changes.
  if (logger_ != &logger && !lines_.empty()) Flush();
  logger_ = &logger;
  lines_.push_back(Logger::FinishLine(message));
}

bool LogBatch::StartFlush() {
  // After one true result, further calls return false until Flush clears the mark.
  if (lines_.empty() || flush_queued_) return false;
  flush_queued_ = true;
  return true;
}

void LogBatch::Flush() {
  flush_queued_ = false;
  if (lines_.empty()) return;
  logger_->WriteLines(lines_);
  lines_.clear();
}

}  // namespace geodock::util
