/*
 * Collects return addresses, has glibc turn them into text lines, and splits each line into a
 * function and a location. A single line that cannot be split discards all frames, and the caller
 * gets the unsplit text instead.
 */
#include "util/stacktrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace geodock::util {
namespace {

// Parses one backtrace_symbols line, "object(mangled+0x1f) [0x55d0c0]".
bool ParseSymbolLine(const std::string& line, StackFrame* frame) {
  size_t open = line.find('(');
  size_t plus = line.find('+', open);
  size_t close = line.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return false;
  std::string object = line.substr(0, open);
  std::string symbol =
      plus != std::string::npos && plus < close ? line.substr(open + 1, plus - open - 1) : "";
  std::string offset =
      plus != std::string::npos && plus < close ? line.substr(plus, close - plus) : "";
  if (symbol.empty()) {
    frame->function = "???";
  } else {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    // A C name such as main does not demangle and is kept as it stands.
    frame->function = status == 0 && demangled ? demangled.get() : symbol;
  }
  frame->location = object + offset;
  return true;
}

}  // namespace

std::vector<StackFrame> CaptureStack(int skip, std::string* raw) {
  void* addresses[64];
  int n = ::backtrace(addresses, 64);
  // The strings lie in the same malloc'ed block as the pointer array, so one free releases
  // everything.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, n),
                                                       &std::free);
  std::vector<StackFrame> frames;
  if (!symbols) return frames;
  std::string all;
  bool parsed = true;
  for (int i = 1 + skip; i < n; ++i) {
    std::string line = symbols.get()[i];
    all += line + "\n";
    StackFrame frame;
    if (!ParseSymbolLine(line, &frame)) parsed = false;
    frames.push_back(std::move(frame));
  }
  if (!parsed) {
    frames.clear();
    if (raw) *raw = all;
  }
  return frames;
}

}  // namespace geodock::util
