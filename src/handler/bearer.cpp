#include "handler/bearer.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace geodock::handler {
namespace {

constexpr std::string_view kScheme = "bearer";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (LowerAscii(authorization[i]) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = authorization.substr(kScheme.size());
  size_t start = rest.find_first_not_of(' ');
  if (start == 0 || start == std::string_view::npos) return std::nullopt;
  return rest.substr(start);
}

Token::Token(std::string_view text) : digest_(Hash(text)) {}

bool Token::Matches(std::string_view presented) const {
  Digest other = Hash(presented);
  return CRYPTO_memcmp(digest_.data(), other.data(), digest_.size()) == 0;
}

Token::Digest Token::Hash(std::string_view text) {
  // Looked up once: an implicit lookup on every digest costs more than the hashing.
  static const EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Digest digest{};
  unsigned int len = 0;
  // A failure inside the crypto library is a broken invariant of the process, not a mismatch.
  if (kSha256 == nullptr ||
      EVP_Digest(text.data(), text.size(), digest.data(), &len, kSha256, nullptr) != 1 ||
      len != digest.size()) {
    std::fprintf(stderr, "bearer token: SHA-256 failed\n");
    std::abort();
  }
  return digest;
}

}  // namespace geodock::handler
