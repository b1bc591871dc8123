/*
 * Trims whole decoded characters, forward from the front and then backward from the end, so a
 * multi-byte space is never cut in half. The result is a view into the caller's text.
 */
#include "util/text.hpp"

#include "util/utf8.hpp"

namespace geodock::util {

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Rune r = DecodeRune(s, begin);
    if (r.len == 1 && r.cp == kInvalidRune) break;
    if (!IsUnicodeSpace(r.cp)) break;
    begin += static_cast<size_t>(r.len);
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character: at most 3 continuation bytes.
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    Rune r = DecodeRune(s, start);
    // The decoded character must end exactly at `end`. In "a\x20\x80" the step back lands on the
    // space, whose length 1 falls short of the 2 bytes, so the stray 0x80 stays.
    if (start + static_cast<size_t>(r.len) != end || (r.len == 1 && r.cp == kInvalidRune) ||
        !IsUnicodeSpace(r.cp)) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace geodock::util
