// GatedSource: a byte source that stops in the middle until the test lets it go on, so that a
// test can act on the database while an upload is half written.
#pragma once

#include <future>
#include <string>

#include "json/source.hpp"

namespace geodock::test {

// `head`, then `tail` once `gate` is open: the reader waits between the two.
class GatedSource : public json::ByteSource {
 public:
  GatedSource(std::string head, std::string tail, std::shared_future<void> gate)
      : head_text_(std::move(head)), tail_text_(std::move(tail)), gate_(std::move(gate)) {}
  GatedSource(const GatedSource&) = delete;  // the sources point into the texts
  GatedSource& operator=(const GatedSource&) = delete;
  util::Result<size_t> Read(char* buf, size_t n) override {
    if (auto k = head_.Read(buf, n); !k.ok() || *k > 0) return k;
    gate_.wait();
    return tail_.Read(buf, n);
  }

 private:
  std::string head_text_, tail_text_;
  json::StringSource head_{head_text_}, tail_{tail_text_};
  std::shared_future<void> gate_;
};

}  // namespace geodock::test
