// SHA-1 digests as 40 lower-case hexadecimal digits, for content-hash row ids and long index
// names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace geodock::feature {

// Feeds any number of byte strings into one digest. A failure inside the crypto library is a
// broken invariant of the process and aborts it.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything fed so far; the hasher must not be used afterwards.
  std::string HexDigest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The hex digest of `bytes`.
std::string Sha1Hex(std::string_view bytes);

}  // namespace geodock::feature
