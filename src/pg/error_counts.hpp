// Server errors counted by SQLSTATE class (the code's first two characters), as atomics that a
// reader (the /metrics route) takes without a lock. The pool owns one; its connections count
// every server error they receive into it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace geodock::pg {

class ErrorCounts {
 public:
  // Counts one error of SQLSTATE `code` under its class. A code that does not begin with two
  // characters of [0-9A-Z] is not counted.
  void Count(std::string_view code);

  // Calls `fn` with each class counted at least once ("23", "40", ...) and its count, in
  // order of the class text.
  void ForEach(const std::function<void(std::string_view sqlstate_class, uint64_t n)>& fn) const;

 private:
  static constexpr int kDigits = 36;  // 0-9 then A-Z
  std::array<std::atomic<uint64_t>, kDigits * kDigits> counts_{};
};

}  // namespace geodock::pg
