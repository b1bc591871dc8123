// UTF-8 decoding with the rule used throughout the service: a byte that does not begin a
// valid, shortest-form sequence (surrogates excluded) counts as one invalid character.
#pragma once

#include <cstdint>
#include <string_view>

namespace geodock::util {

struct Rune {
  char32_t cp;  // the code point, or kInvalidRune
  int len;      // bytes consumed, at least 1
};

inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes the character starting at s[i] (i < s.size()). An invalid byte gives
// {kInvalidRune, 1}; a genuine U+FFFD in the text gives {0xFFFD, 3}.
inline Rune DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(i + k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t cp = ((c0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t cp = ((c0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                    (b(i + 3) & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
  }
  return {kInvalidRune, 1};
}

}  // namespace geodock::util
