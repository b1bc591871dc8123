// The structure level of the reader: tokens, nesting, and whole values (decode, skip, raw).
#include "json/reader.hpp"

#include "util/ascii.hpp"

namespace geodock::json {

std::string_view KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kObject:
      return "object";
    case ValueKind::kArray:
      return "array";
    case ValueKind::kString:
      return "string";
    case ValueKind::kNumber:
      return "number";
    case ValueKind::kBool:
      return "boolean";
    case ValueKind::kNull:
      return "null";
  }
  return "value";
}

// The text is not copied, so it must outlive the reader.
Reader::Reader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

Reader::Reader(ByteSource& source, size_t read_size)
    : source_(&source),
      buffer_(new char[read_size > 0 ? read_size : 1]),
      read_size_(read_size > 0 ? read_size : 1) {
  // Equal pointers mean an empty buffer, so the first peek has to fetch from the source, which is
  // held by pointer and must outlive the reader.
  pos_ = end_ = buffer_.get();
}

Reader::~Reader() = default;

// Turns a failed step into the caller's error and ends any token or capture in progress. A step
// other than kError counts as the end of input, which is "unexpected EOF" once a value has begun.
util::Error Reader::TakeError(Step step, bool inside_value) {
  in_token_ = false;
  capturing_ = false;
  if (step == Step::kError) return *error_;
  return util::Error(inside_value || value_scopes_ > 0 ? "unexpected EOF" : "EOF");
}

// Drives the grammar through expect_: commas and colons are consumed here and only change the
// state, so they yield no token. For {"a":1} the results are begin object, string, number and end
// object.
Reader::Step Reader::NextToken(Token& token) {
  if (error_) return Step::kError;
  for (;;) {
    int c = PeekNonSpace();
    if (c < 0) return EndOfInput(false);
    switch (expect_) {
      case Expect::kCommaOrEnd: {
        // Needs an open container, so this state must not be set with an empty stack.
        bool in_object = stack_.back() == '{';
        if (c == ',') {
          ++pos_;
          expect_ = in_object ? Expect::kKey : Expect::kValue;
          continue;
        }
        if (c == (in_object ? '}' : ']')) {
          ++pos_;
          stack_.pop_back();
          AfterValue();
          token = {in_object ? TokenKind::kEndObject : TokenKind::kEndArray, {}};
          return Step::kOk;
        }
        return FailChar(c, in_object ? "after object key:value pair" : "after array element");
      }
      case Expect::kColon:
        if (c == ':') {
          ++pos_;
          expect_ = Expect::kValue;
          continue;
        }
        return FailChar(c, "after object key");
      // A closing brace is accepted here only straight after the opening one. A comma leads to
      // kKey instead, so {"a":1,} fails at the brace.
      case Expect::kKeyOrEnd:
        if (c == '}') {
          ++pos_;
          stack_.pop_back();
          AfterValue();
          token = {TokenKind::kEndObject, {}};
          return Step::kOk;
        }
        [[fallthrough]];
      case Expect::kKey: {
        if (c != '"') return FailChar(c, "looking for beginning of object key string");
        ++pos_;
        std::string_view text;
        if (Step s = ScanString(text); s != Step::kOk) return s;
        expect_ = Expect::kColon;
        token = {TokenKind::kString, text};
        return Step::kOk;
      }
      // As with objects, only an empty array may close here; after a comma the state is kValue, so
      // [1,] fails in ScanValueStart.
      case Expect::kValueOrEnd:
        if (c == ']') {
          ++pos_;
          stack_.pop_back();
          AfterValue();
          token = {TokenKind::kEndArray, {}};
          return Step::kOk;
        }
        [[fallthrough]];
      case Expect::kValue:
        return ScanValueStart(c, token);
    }
  }
}

Reader::Step Reader::ScanValueStart(int c, Token& token) {
  Step s = Step::kOk;
  std::string_view text;
  switch (c) {
    case '{':
    case '[':
      // Checked before the push, so exactly kMaxDepth containers may be open at once and the next
      // opening bracket fails.
      if (stack_.size() >= kMaxDepth) return Fail("exceeded max nesting depth");
      ++pos_;
      stack_.push_back(static_cast<char>(c));
      expect_ = c == '{' ? Expect::kKeyOrEnd : Expect::kValueOrEnd;
      token = {c == '{' ? TokenKind::kBeginObject : TokenKind::kBeginArray, {}};
      // Returns without AfterValue, because a container counts as a value only when NextToken
      // reads its closing bracket.
      return Step::kOk;
    case '"':
      ++pos_;
      s = ScanString(text);
      token = {TokenKind::kString, text};
      break;
    case 't':
      s = ScanLiteral("true");
      token = {TokenKind::kTrue, {}};
      break;
    case 'f':
      s = ScanLiteral("false");
      token = {TokenKind::kFalse, {}};
      break;
    case 'n':
      s = ScanLiteral("null");
      token = {TokenKind::kNull, {}};
      break;
    default:
      if (c != '-' && !util::IsAsciiDigit(c)) return FailChar(c, "looking for beginning of value");
      s = ScanNumber(text);
      token = {TokenKind::kNumber, text};
      break;
  }
  if (s == Step::kOk) AfterValue();
  return s;
}

// Leaves the separator unread, so in [1,] it answers true after the 1 and the following read
// reports the error. End of input and an earlier error both answer false.
bool Reader::More() {
  if (error_) return false;
  int c = PeekNonSpace();
  return c >= 0 && c != ']' && c != '}';
}

// Consumes the separator in front of a value, so that the next token is the value itself.
Reader::Step Reader::PrepareValue() {
  if (error_) return Step::kError;
  switch (expect_) {
    case Expect::kValue:
    case Expect::kValueOrEnd:
      break;
    case Expect::kColon: {
      int c = PeekNonSpace();
      if (c < 0) return EndOfInput(false);
      if (c != ':') return FailChar(c, "after object key");
      ++pos_;
      break;
    }
    case Expect::kCommaOrEnd:
      // An array's comma can be skipped here, but in an object the key must be read with Next
      // before its value is requested.
      if (stack_.back() == '[') {
        int c = PeekNonSpace();
        if (c < 0) return EndOfInput(false);
        if (c != ',') return FailChar(c, "after array element");
        ++pos_;
        break;
      }
      [[fallthrough]];
    case Expect::kKey:
    case Expect::kKeyOrEnd:
      return Fail("value requested where an object key is expected");
  }
  // With the separator gone, a repeated call consumes nothing more, so PeekValue can be followed
  // by Decode or Skip. It also rules out an empty array: on [] a value request fails at the
  // bracket, so ask More first.
  expect_ = Expect::kValue;
  return Step::kOk;
}

util::Result<Token> Reader::Next() {
  Token token{};
  if (Step s = NextToken(token); s != Step::kOk) return TakeError(s, false);
  return token;
}

util::Result<ValueKind> Reader::PeekValue() {
  Step s = PrepareValue();
  int c = s == Step::kOk ? PeekNonSpace() : 0;
  if (s == Step::kOk && c < 0) s = EndOfInput(false);
  if (s != Step::kOk) return TakeError(s, false);
  // Judged by the first character alone: nope is reported as null and fails only when it is read.
  switch (c) {
    case '{':
      return ValueKind::kObject;
    case '[':
      return ValueKind::kArray;
    case '"':
      return ValueKind::kString;
    case 't':
    case 'f':
      return ValueKind::kBool;
    case 'n':
      return ValueKind::kNull;
    default:
      if (c == '-' || util::IsAsciiDigit(c)) return ValueKind::kNumber;
      FailChar(c, "looking for beginning of value");
      return *error_;
  }
}

// Reads tokens until the container that `first` opened is closed (nothing for a scalar).
Reader::Step Reader::SkipRest(const Token& first) {
  if (first.kind != TokenKind::kBeginObject && first.kind != TokenKind::kBeginArray) {
    return Step::kOk;
  }
  // The opened container is already on the stack and counts in depth. For [1,[2]] at the top level
  // depth is 1; the inner array raises the size to 2 and back, and the last bracket drops it to 0,
  // ending the loop.
  size_t depth = stack_.size();
  Token token;
  while (stack_.size() >= depth) {
    if (Step s = NextToken(token); s != Step::kOk) return s;
  }
  return Step::kOk;
}

util::Status Reader::Skip() {
  Token first{};
  Step s = PrepareValue();
  if (s == Step::kOk) s = NextToken(first);
  if (s != Step::kOk) return TakeError(s, false);
  // The container is open by now, so running out of input here means a truncated value.
  if (s = SkipRest(first); s != Step::kOk) return TakeError(s, true);
  return util::Ok();
}

util::Result<std::string> Reader::Raw() {
  Step s = PrepareValue();
  // The peek moves pos_ past leading whitespace, so the capture must start after it. Whitespace
  // inside the value is kept.
  if (s == Step::kOk && PeekNonSpace() < 0) s = EndOfInput(false);
  if (s != Step::kOk) return TakeError(s, false);
  capturing_ = true;
  capture_from_ = pos_;
  capture_.clear();
  Token first{};
  if (s = NextToken(first); s != Step::kOk) return TakeError(s, false);
  if (s = SkipRest(first); s != Step::kOk) return TakeError(s, true);
  capturing_ = false;
  // Adds the stretch from capture_from_ to the current position, which ends right behind the
  // value's last character.
  capture_.append(capture_from_, pos_);
  std::string raw = std::move(capture_);
  capture_.clear();
  return raw;
}

util::Result<std::string_view> Reader::RawView() {
  // Refused before any state changes, so the reader stays usable. The view returned below points
  // into the caller's text and is valid only as long as that text.
  if (source_) return util::Error("raw views need a reader over text");
  Step s = PrepareValue();
  if (s == Step::kOk && PeekNonSpace() < 0) s = EndOfInput(false);
  if (s != Step::kOk) return TakeError(s, false);
  const char* from = pos_;
  Token first{};
  if (s = NextToken(first); s != Step::kOk) return TakeError(s, false);
  if (s = SkipRest(first); s != Step::kOk) return TakeError(s, true);
  return std::string_view(from, static_cast<size_t>(pos_ - from));
}

// Builds the value with an explicit stack instead of recursion. For {"a":[1]} a map frame is
// pushed and remembers the key a, a list frame takes the 1, then each closing bracket pops a frame
// and hands its value to the parent or the caller.
util::Result<Value> Reader::Decode() {
  // Containers under construction; a finished value is moved into its parent.
  struct Frame {
    Value value;
    // Name of the member whose value is being read; unused while the frame is a list.
    std::string key;
  };
  std::vector<Frame> frames;
  Token token{};
  Step s = PrepareValue();
  if (s == Step::kOk) s = NextToken(token);
  if (s != Step::kOk) return TakeError(s, false);
  for (;;) {
    Value done;
    switch (token.kind) {
      case TokenKind::kBeginObject:
      case TokenKind::kBeginArray:
        if (frames.empty()) frames.reserve(8);  // one allocation for the usual nesting
        frames.push_back(
            {token.kind == TokenKind::kBeginObject ? Value(Map{}) : Value(List{}), {}});
        break;
      case TokenKind::kEndObject:
      case TokenKind::kEndArray:
        done = std::move(frames.back().value);
        frames.pop_back();
        break;
      case TokenKind::kString:
        // NextToken expects a colon only after a key, which tells keys from string values. The
        // test holds only until the next token is read.
        if (expect_ == Expect::kColon) {  // an object key
          frames.back().key.assign(token.text);
        } else {
          done = std::string(token.text);
        }
        break;
      case TokenKind::kNumber:
        // Keeps the number's text without converting it, so no digits are lost.
        done = Number{std::string(token.text)};
        break;
      case TokenKind::kTrue:
        done = true;
        break;
      case TokenKind::kFalse:
        done = false;
        break;
      // A default Value is already null.
      case TokenKind::kNull:
        break;
    }
    bool finished = token.kind != TokenKind::kBeginObject && token.kind != TokenKind::kBeginArray &&
                    !(token.kind == TokenKind::kString && expect_ == Expect::kColon);
    if (finished) {
      // Returns before reading another token, so input behind the value is left for the next call.
      if (frames.empty()) return done;
      Frame& parent = frames.back();
      if (parent.value.kind() == Value::Kind::kMap) {
        // A repeated key overwrites the earlier member: {"a":1,"a":2} decodes with a as 2.
        parent.value.as_map().insert_or_assign(std::move(parent.key), std::move(done));
      } else {
        parent.value.as_list().push_back(std::move(done));
      }
    }
    // Some container is still open here, so the end of input is unexpected.
    if (s = NextToken(token); s != Step::kOk) return TakeError(s, true);
  }
}

}  // namespace geodock::json
