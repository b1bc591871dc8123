// Quoting of received text inside error messages, so that any bytes a client sent show up
// readable and unambiguous. Used by the stream reader's messages.
#pragma once

#include <string>
#include <string_view>

namespace geodock::feature {

// `text` in double quotes: a backslash before every double quote and backslash; \a \b \f \n \r
// \t \v for those controls; \x and two lower-case hex digits for other control bytes, DEL and
// bytes that are not valid UTF-8; \u and four (\U and eight beyond U+FFFF) lower-case hex digits
// for other characters that are not printable. Printable characters (letters, marks, numbers,
// punctuation, symbols and the ASCII space), non-ASCII included, stay as they are.
std::string QuoteText(std::string_view text);

}  // namespace geodock::feature
