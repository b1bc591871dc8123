/*
 * Computes SHA-1 through OpenSSL's EVP interface. The constructor readies a context, Update feeds
 * it and HexDigest finishes it, so one object yields one digest; Sha1Hex runs the three in that
 * order. Check guards these calls, so no error reaches the caller.
 */
#include "feature/sha1.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "util/ascii.hpp"

namespace geodock::feature {
namespace {

void Check(int ok, const char* what) {
  if (ok == 1) return;
  std::fprintf(stderr, "sha1: %s failed\n", what);
  std::abort();
}

}  // namespace

void Sha1::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
  // Looked up once: an implicit lookup on every init costs more than hashing a feature.
  static const EVP_MD* const kSha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  Check(kSha1 != nullptr, "EVP_MD_fetch");
  Check(ctx_ != nullptr, "EVP_MD_CTX_new");
  Check(EVP_DigestInit_ex(ctx_.get(), kSha1, nullptr), "EVP_DigestInit_ex");
}

Sha1::~Sha1() = default;

void Sha1::Update(std::string_view bytes) {
  Check(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

std::string Sha1::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the context, so a second digest needs a new object. For SHA-1 len becomes 20,
  // which HexEncode writes as 40 digits.
  Check(EVP_DigestFinal_ex(ctx_.get(), digest, &len), "EVP_DigestFinal_ex");
  return util::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string Sha1Hex(std::string_view bytes) {
  Sha1 h;
  h.Update(bytes);
  return h.HexDigest();
}

}  // namespace geodock::feature
