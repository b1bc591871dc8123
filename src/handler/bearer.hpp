// Bearer tokens: reading one from an Authorization header value, and comparing it with the token
// a route requires without revealing where they differ. Used by the access guards (access.hpp)
// and by start-up, which turns the configured tokens into Token values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace geodock::handler {

// The token of an Authorization value of the form "Bearer <token>": the scheme in any ASCII
// case, one or more spaces, then the token, which is the rest of the value. nullopt for anything
// else (another scheme, no space after the scheme, a tab, nothing after the spaces).
std::optional<std::string_view> BearerToken(std::string_view authorization);

// A required token, kept only as its SHA-256 digest. Matching hashes the presented text and
// compares the two digests in constant time, so neither the position of the first differing
// byte nor the required token's length shows in how long a check takes.
class Token {
 public:
  explicit Token(std::string_view text);

  // True when `presented` is byte for byte the token this was made from.
  bool Matches(std::string_view presented) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  static Digest Hash(std::string_view text);

  Digest digest_;
};

}  // namespace geodock::handler
