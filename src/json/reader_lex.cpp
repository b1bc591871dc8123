// The byte level of the reader: buffer refills, white space, and the lexing of strings,
// numbers and literals. The structure (nesting, commas, colons) is in reader.cpp.
#include <array>
#include <cstdio>

#include "json/reader.hpp"
#include "util/ascii.hpp"

namespace geodock::json {
namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a plain run inside a string: the closing quote, a backslash, control bytes.
constexpr auto kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

int HexValue(int c) {
  if (util::IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLowSurrogate(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// A byte as it appears in a syntax error: 'x', or an escape for what is not printable ASCII.
std::string QuoteChar(int c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", static_cast<unsigned>(c) & 0xFF);
  return buf;
}

}  // namespace

bool Reader::Fill() {
  if (source_ == nullptr || source_ended_ || error_) return false;
  char* start = buffer_.get();
  // The window is about to be overwritten: keep what a capture or a token still needs.
  if (capturing_) {
    capture_.append(capture_from_, end_);
    capture_from_ = start;
  }
  if (in_token_) {
    scratch_.append(token_from_, end_);
    token_from_ = start;
    token_in_scratch_ = true;
  }
  pos_ = end_ = start;
  util::Result<size_t> n = source_->Read(start, read_size_);
  if (!n.ok()) {
    error_ = std::move(n).error();
    return false;
  }
  if (*n == 0) {
    source_ended_ = true;
    return false;
  }
  end_ = start + std::min(*n, read_size_);
  return true;
}

int Reader::PeekSlow() { return Fill() ? static_cast<unsigned char>(*pos_) : -1; }

int Reader::PeekNonSpaceSlow() {
  for (;;) {
    while (pos_ < end_) {
      unsigned char c = static_cast<unsigned char>(*pos_);
      if (!IsSpace(c)) return c;
      ++pos_;
    }
    if (!Fill()) return -1;
  }
}

void Reader::BeginToken() {
  in_token_ = true;
  token_from_ = pos_;
  token_in_scratch_ = false;
  scratch_.clear();
}

std::string_view Reader::EndToken(const char* upto) {
  in_token_ = false;
  if (!token_in_scratch_) return {token_from_, static_cast<size_t>(upto - token_from_)};
  scratch_.append(token_from_, upto);
  return scratch_;
}

Reader::Step Reader::EndOfInput(bool inside_token) {
  if (error_) return Step::kError;
  if (inside_token) return Fail("unexpected EOF");
  return Step::kEof;
}

Reader::Step Reader::Fail(std::string message) {
  error_ = util::Error(std::move(message));
  in_token_ = false;
  capturing_ = false;
  return Step::kError;
}

Reader::Step Reader::FailChar(int c, std::string_view context) {
  std::string message = "invalid character ";
  message += QuoteChar(c);
  message += ' ';
  message += context;
  return Fail(std::move(message));
}

// After the opening quote. Plain runs stay in the input window; escapes and refills move the
// text to scratch_.
Reader::Step Reader::ScanString(std::string_view& text) {
  BeginToken();
  for (;;) {
    const char* p = pos_;
    while (p < end_ && !kStringStops[static_cast<unsigned char>(*p)]) ++p;
    pos_ = p;
    if (p == end_) {
      if (!Fill()) return EndOfInput(true);
      continue;
    }
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      text = EndToken(p);
      ++pos_;
      return Step::kOk;
    }
    if (c != '\\') return FailChar(c, "in string literal");
    scratch_.append(token_from_, p);
    token_in_scratch_ = true;
    ++pos_;
    in_token_ = false;  // escape bytes are decoded into scratch_, not copied by refills
    if (Step s = ScanEscape(); s != Step::kOk) return s;
    in_token_ = true;
    token_from_ = pos_;
  }
}

// After a backslash; appends the unescaped character to scratch_. A \u escape of a high
// surrogate pairs only with a \u escape of a low one right after it; every surrogate left
// alone becomes U+FFFD.
Reader::Step Reader::ScanEscape() {
  int e = Peek();
  if (e < 0) return EndOfInput(true);
  ++pos_;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      scratch_.push_back(static_cast<char>(e));
      return Step::kOk;
    case 'b':
      scratch_.push_back('\b');
      return Step::kOk;
    case 'f':
      scratch_.push_back('\f');
      return Step::kOk;
    case 'n':
      scratch_.push_back('\n');
      return Step::kOk;
    case 'r':
      scratch_.push_back('\r');
      return Step::kOk;
    case 't':
      scratch_.push_back('\t');
      return Step::kOk;
    case 'u':
      break;
    default:
      return FailChar(e, "in string escape code");
  }
  char32_t cp;
  if (Step s = ScanHex4(cp); s != Step::kOk) return s;
  for (;;) {
    if (!IsHighSurrogate(cp)) {
      AppendUtf8(scratch_, IsLowSurrogate(cp) ? kReplacement : cp);
      return Step::kOk;
    }
    if (Peek() != '\\') {
      AppendUtf8(scratch_, kReplacement);
      return Step::kOk;
    }
    ++pos_;
    int e2 = Peek();
    if (e2 < 0) return EndOfInput(true);
    if (e2 != 'u') {
      AppendUtf8(scratch_, kReplacement);
      return ScanEscape();  // an ordinary escape follows
    }
    ++pos_;
    char32_t low;
    if (Step s = ScanHex4(low); s != Step::kOk) return s;
    if (IsLowSurrogate(low)) {
      AppendUtf8(scratch_, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return Step::kOk;
    }
    AppendUtf8(scratch_, kReplacement);
    cp = low;  // the second escape stands on its own
  }
}

Reader::Step Reader::ScanHex4(char32_t& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    int c = Peek();
    if (c < 0) return EndOfInput(true);
    int h = HexValue(c);
    if (h < 0) return FailChar(c, "in \\u hexadecimal character escape");
    cp = (cp << 4) | static_cast<char32_t>(h);
    ++pos_;
  }
  return Step::kOk;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; the number ends at the first byte that cannot
// continue it, which is left for the structure to judge.
Reader::Step Reader::ScanNumber(std::string_view& text) {
  BeginToken();
  int c = Peek();
  if (c == '-') {
    ++pos_;
    c = Peek();
    if (c < 0) return EndOfInput(true);
    if (!util::IsAsciiDigit(c)) return FailChar(c, "in numeric literal");
  }
  if (c == '0') {
    ++pos_;
    c = Peek();
  } else {
    do {
      ++pos_;
      c = Peek();
    } while (util::IsAsciiDigit(c));
  }
  if (c == '.') {
    ++pos_;
    c = Peek();
    if (c < 0) return EndOfInput(true);
    if (!util::IsAsciiDigit(c)) return FailChar(c, "after decimal point in numeric literal");
    do {
      ++pos_;
      c = Peek();
    } while (util::IsAsciiDigit(c));
  }
  if (c == 'e' || c == 'E') {
    ++pos_;
    c = Peek();
    if (c == '+' || c == '-') {
      ++pos_;
      c = Peek();
    }
    if (c < 0) return EndOfInput(true);
    if (!util::IsAsciiDigit(c)) return FailChar(c, "in exponent of numeric literal");
    do {
      ++pos_;
      c = Peek();
    } while (util::IsAsciiDigit(c));
  }
  // The input may end right after a number; a read error met there is reported by the next call.
  text = EndToken(pos_);
  return Step::kOk;
}

Reader::Step Reader::ScanLiteral(std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    int c = Peek();
    if (c < 0) return EndOfInput(true);
    if (c != word[i]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting ";
      context += QuoteChar(word[i]);
      context += ')';
      return FailChar(c, context);
    }
    ++pos_;
  }
  return Step::kOk;
}

}  // namespace geodock::json
