// Small text helpers shared by every layer: Unicode white space and trimming.
#pragma once

#include <string_view>

namespace geodock::util {

// The Unicode White_Space set: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsUnicodeSpace(char32_t cp);

// `s` without Unicode white space at either end (invalid UTF-8 bytes are not white space).
std::string_view TrimSpace(std::string_view s);

}  // namespace geodock::util
