// The conditions every GDAL call on an upload runs under, held for the length of a call on this
// thread: the drivers registered, network and external references off, GDAL's errors captured
// instead of printed. Used by the zip unpacker and the file source around each GDAL call.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace geodock::formats {

class GdalScope {
 public:
  GdalScope();
  ~GdalScope();
  GdalScope(const GdalScope&) = delete;
  GdalScope& operator=(const GdalScope&) = delete;

  // The text of the last failure GDAL reported while the scope was held; empty when none.
  const std::string& last_failure() const { return last_failure_; }
  void ClearFailure() { last_failure_.clear(); }

  // Called by GDAL's error handler.
  void Report(bool failure, const char* message);

 private:
  // The thread's previous value of each option set here, restored on leaving.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string last_failure_;
};

}  // namespace geodock::formats
