// Byte sources for the JSON reader: the stream interface it pulls from (the one request bodies
// and uploaded file parts already implement) and a ready-made source over text in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::json {

// Read(buf, n) fills up to n bytes and returns how many; 0 means the input has ended; an error
// is handed to the reader's caller unchanged. A request body or a multipart file part plugs in
// as it is.
using ByteSource = util::BodyReader;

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
