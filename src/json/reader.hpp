// The JSON reader behind every path that reads JSON (request bodies, property maps, the streamed
// collection): a pull tokenizer with More, decoding of one value into json::Value, skipping, and
// the byte-exact raw text of a value. Strict RFC 8259; numbers stay decimal text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/source.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace geodock::json {

enum class TokenKind {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kString,  // an object key or a string value, unescaped
  kNumber,  // decimal text exactly as written
  kTrue,
  kFalse,
  kNull,
};

struct Token {
  TokenKind kind;
  // Strings: the unescaped text; numbers: the decimal text; empty otherwise. Valid until the
  // next call on the reader.
  std::string_view text;
};

// The kind of value that begins at the reader's position.
enum class ValueKind { kObject, kArray, kString, kNumber, kBool, kNull };

// Name of a kind for messages: "object", "array", "string", "number", "boolean", "null".
std::string_view KindName(ValueKind kind);

// Deepest nesting of arrays and objects the reader accepts. Decoded values, their destruction
// and the writer all recurse per level, so the limit also bounds their stack use.
inline constexpr size_t kMaxDepth = 1000;
// How much is read from a byte source at a time.
inline constexpr size_t kReadSize = 64 * 1024;

// Reads one JSON document, or several in a row, from memory or from a byte source.
//
// Errors: "EOF" when the input ends where a token or value should begin, "unexpected EOF" when it
// ends inside a token or inside a value being decoded, skipped or captured; a syntax error such
// as "invalid character 'x' looking for beginning of value"; "exceeded max nesting depth"; or the
// source's read error unchanged. Syntax and read errors are final: every later call returns
// the same error.
class Reader {
 public:
  // Reads `text` in place; it must outlive the reader.
  explicit Reader(std::string_view text);
  // Reads from `source` (not owned, must outlive the reader) `read_size` bytes at a time.
  explicit Reader(ByteSource& source, size_t read_size = kReadSize);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next token. Commas and colons are consumed and checked here, never returned.
  util::Result<Token> Next();

  // True when the next non-white-space byte is neither "]" nor "}"; false at either of them, at
  // the end of input and after an error.
  bool More();

  // Consumes the comma or colon that precedes the next value and tells what kind of value
  // begins there, without consuming it.
  util::Result<ValueKind> PeekValue();

  // Reads exactly one complete value (with its preceding comma or colon). Later duplicate
  // object keys replace earlier ones.
  util::Result<Value> Decode();
  // As Decode, throwing the value away (it is still checked in full).
  util::Status Skip();
  // As Skip, returning the value's bytes exactly as they stand in the input, from its first to
  // its last character, across any number of buffer refills.
  util::Result<std::string> Raw();
  // As Raw for a reader over text: the value's bytes as a view of that text, no copy made.
  // A reader over a byte source fails with "raw views need a reader over text".
  util::Result<std::string_view> RawView();

  // Held by a caller that walks the tokens of one value itself (a record decoder): while it
  // lives, input that ends where a token should begin is "unexpected EOF", not "EOF".
  class ValueScope {
   public:
    explicit ValueScope(Reader& reader) : reader_(reader) { ++reader_.value_scopes_; }
    ~ValueScope() { --reader_.value_scopes_; }
    ValueScope(const ValueScope&) = delete;
    ValueScope& operator=(const ValueScope&) = delete;

   private:
    Reader& reader_;
  };

 private:
  enum class Expect { kValue, kValueOrEnd, kKeyOrEnd, kKey, kColon, kCommaOrEnd };
  enum class Step { kOk, kEof, kError };

  Step NextToken(Token& token);
  Step ScanValueStart(int c, Token& token);
  Step ScanString(std::string_view& text);
  Step ScanEscape();
  Step ScanHex4(char32_t& cp);
  Step ScanNumber(std::string_view& text);
  Step ScanLiteral(std::string_view word);
  Step PrepareValue();
  Step SkipRest(const Token& first);
  Step EndOfInput(bool inside_token);
  Step Fail(std::string message);
  Step FailChar(int c, std::string_view context);
  util::Error TakeError(Step step, bool inside_value);

  int Peek() { return pos_ < end_ ? static_cast<unsigned char>(*pos_) : PeekSlow(); }
  int PeekSlow();
  // The next byte that is not white space (which all lies at or below ' '), or -1 at the end.
  int PeekNonSpace() {
    if (pos_<end_&& static_cast<unsigned char>(*pos_)> ' ') {
      return static_cast<unsigned char>(*pos_);
    }
    return PeekNonSpaceSlow();
  }
  int PeekNonSpaceSlow();
  bool Fill();
  void AfterValue() { expect_ = stack_.empty() ? Expect::kValue : Expect::kCommaOrEnd; }
  void BeginToken();
  std::string_view EndToken(const char* upto);

  // The unread window of the input.
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  ByteSource* source_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t read_size_ = 0;
  bool source_ended_ = false;
  std::optional<util::Error> error_;

  std::vector<char> stack_;  // open containers, '{' or '['
  Expect expect_ = Expect::kValue;
  int value_scopes_ = 0;

  // A token whose bytes cross a refill is gathered in scratch_ (strings with escapes too).
  bool in_token_ = false;
  const char* token_from_ = nullptr;
  bool token_in_scratch_ = false;
  std::string scratch_;

  // Raw capture: the bytes from capture_from_ on, plus what earlier refills moved to capture_.
  bool capturing_ = false;
  const char* capture_from_ = nullptr;
  std::string capture_;
};

}  // namespace geodock::json
