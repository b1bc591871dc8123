// The call stack of the current thread, for panic reports.
#pragma once

#include <string>
#include <vector>

namespace geodock::util {

struct StackFrame {
  std::string function;  // demangled where possible
  std::string location;  // object file and offset
};

// The frames of the calling thread, innermost first, without this function's own frame and
// `skip` more. Empty when the stack cannot be taken apart; `raw` then receives what there is.
std::vector<StackFrame> CaptureStack(int skip, std::string* raw);

}  // namespace geodock::util
