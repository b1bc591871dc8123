// Byte sources for the JSON reader: the interface a stream of input implements (an uploaded
// file, a request body) and a ready-made source over text held in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "util/result.hpp"

namespace geodock::json {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` (> 0) bytes into `buf`. Returns how many were read; 0 means the input has
  // ended. An error is handed to the reader's caller unchanged.
  virtual util::Result<size_t> Read(char* buf, size_t n) = 0;
};

// Serves the bytes of `text`, which must outlive the source.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}

  util::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, text_.size());
    std::copy_n(text_.data(), k, buf);
    text_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view text_;
};

}  // namespace geodock::json
