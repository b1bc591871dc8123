/*
 * Checks that the reader gives the same values, tokens, raw spans and error messages however its
 * input arrives. The table tests pass each text with each read size through Input and compare the
 * outcome as one string, while the other tests drive a reader step by step. Decoded values are
 * compared through ToJSON, so wanted strings have sorted keys and the writer's escapes. One
 * distinction runs through the error cases: input that ends where no value has begun is "EOF", and
 * input that ends inside a value is "unexpected EOF".
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "json/writer.hpp"

namespace geodock::json {
namespace {

// Every case runs in memory and through a byte source with tiny reads, so that tokens, escapes
// and raw spans straddle buffer refills.
constexpr size_t kReadSizes[] = {0 /* in memory */, 1, 2, 3, 7, kReadSize};

// Holds a reader together with the source it may read from. The source is declared first, so it is
// built before the reader and destroyed after it. The text itself belongs to the caller and must
// outlive this object.
struct Input {
  explicit Input(std::string_view text, size_t read_size) : source(text) {
    // Zero selects the constructor over text and is not passed on as a read size. The source is
    // still built in that case but stays unread.
    reader = read_size == 0 ? std::make_unique<Reader>(text)
                            : std::make_unique<Reader>(source, read_size);
  }
  StringSource source;
  std::unique_ptr<Reader> reader;
};

// The decoded value as JSON text, or "error: " and the message.
std::string DecodeText(std::string_view text, size_t read_size) {
  // Only one Decode is made, so whatever follows the first value goes unnoticed here, as the "{}
  // trailing text is not read" row expects.
  Input in(text, read_size);
  auto v = in.reader->Decode();
  return v.ok() ? ToJSON(*v) : "error: " + v.error().message();
}

// Numbers come back with the spelling they had, so 23 digits survive and 1E+2 is not rewritten. In
// "[01]" the 0 is already a complete number, which is why the complaint about the 1 is "after
// array element" and not one about numerals.
TEST(ReaderTest, DecodeValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"1.50", "1.50"},
      {" -0 ", "-0"},
      {"1E+2", "1E+2"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"[true,false,null]", "[true,false,null]"},
      {R"({"b":1,"a":{"c":[]},"b":2})", R"({"a":{"c":[]},"b":2})"},  // later key wins
      {"\"a\\u00e9\\n\\/\\\"\"", "\"a\xc3\xa9\\n/\\\"\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},  // surrogate pair
      {R"("\ud83dx")", "\"\xef\xbf\xbdx\""},          // lone high surrogate
      {R"("\ude00")", "\"\xef\xbf\xbd\""},            // lone low surrogate
      {R"("\ud83d\u0041")",
       "\"\xef\xbf\xbd"
       "A\""},  // high then a plain escape
      {R"("\ud83d\ud83d\ude00")", "\"\xef\xbf\xbd\xf0\x9f\x98\x80\""},
      {R"("\ud83d\n")", "\"\xef\xbf\xbd\\n\""},
      {"{} trailing text is not read", "{}"},
      {"", "error: EOF"},
      {" \n\t\r ", "error: EOF"},
      {"[1,", "error: unexpected EOF"},
      {"{\"a\"", "error: unexpected EOF"},
      {"\"abc", "error: unexpected EOF"},
      {"tru", "error: unexpected EOF"},
      {"-", "error: unexpected EOF"},
      {"1.", "error: unexpected EOF"},
      {"[1,]", "error: invalid character ']' looking for beginning of value"},
      {"[1 2]", "error: invalid character '2' after array element"},
      {"{\"a\" 1}", "error: invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "error: invalid character '\"' after object key:value pair"},
      {"{1:2}", "error: invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "error: invalid character '}' looking for beginning of object key string"},
      {"[}", "error: invalid character '}' looking for beginning of value"},
      {"nul", "error: unexpected EOF"},
      {"nulL", "error: invalid character 'L' in literal null (expecting 'l')"},
      {"NaN", "error: invalid character 'N' looking for beginning of value"},
      {"+1", "error: invalid character '+' looking for beginning of value"},
      {"-a", "error: invalid character 'a' in numeric literal"},
      {"1.e5", "error: invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "error: unexpected EOF"},
      {"[1e]", "error: invalid character ']' in exponent of numeric literal"},
      {"[01]", "error: invalid character '1' after array element"},
      {"\"a\tb\"", "error: invalid character '\\t' in string literal"},
      {"\"\\x\"", "error: invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "error: invalid character 'g' in \\u hexadecimal character escape"},
      {"\x01", "error: invalid character '\\x01' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    for (size_t rs : kReadSizes) EXPECT_EQ(DecodeText(c.in, rs), c.want) << c.in << " read " << rs;
  }
}

TEST(ReaderTest, InvalidUtf8InStringsIsKeptAsBytes) {
  std::string in = "\"a\xff\xc3(\"";
  Reader r(in);
  auto v = r.Decode();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "a\xff\xc3(");
}

// The limit is inclusive: kMaxDepth nested arrays still decode, and one more is an error.
TEST(ReaderTest, NestingDepthIsLimited) {
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_EQ(DecodeText(ok, 0), ok);
  std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(DecodeText(deep, 0), "error: exceeded max nesting depth");
  // Skipping and raw capture are bound by the same limit.
  Reader r(deep);
  EXPECT_EQ(r.Skip().error().message(), "exceeded max nesting depth");
}

// The s: and n: prefixes keep a string "1" apart from the number 1 in a trace.
std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::kBeginObject:
      return "{";
    case TokenKind::kEndObject:
      return "}";
    case TokenKind::kBeginArray:
      return "[";
    case TokenKind::kEndArray:
      return "]";
    case TokenKind::kString:
      return "s:" + std::string(t.text);
    case TokenKind::kNumber:
      return "n:" + std::string(t.text);
    case TokenKind::kTrue:
      return "true";
    case TokenKind::kFalse:
      return "false";
    case TokenKind::kNull:
      return "null";
  }
  // Reached only if the kind is none of the enumerators above; without it such a value would run
  // off the end of the function.
  return "?";
}

// Tokens until the first error, each followed by More() as "+" or "-".
std::string TokenTrace(std::string_view text, size_t read_size) {
  Input in(text, read_size);
  std::string out;
  for (;;) {
    auto t = in.reader->Next();
    // This is the only way out of the loop. Well-formed input ends here too, so its trace closes
    // with "error: EOF".
    if (!t.ok()) return out + "error: " + t.error().message();
    out += Describe(*t);
    // More() is called after every token, so the trace also shows that asking does not disturb the
    // next token. After a key it is "+", because the value is still to come; after the last
    // element of an array it is "-". At top level it is "+" while another document follows, as
    // after the first ] of "[] [1]".
    out += in.reader->More() ? "+ " : "- ";
  }
}

TEST(ReaderTest, TokensAndMore) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"a":[1,"x\"y"],"b":{}})", "{+ s:a+ [+ n:1+ s:x\"y- ]+ s:b+ {- }- }- error: EOF"},
      {"[] [1]", "[- ]+ [+ n:1- ]- error: EOF"},  // a stream of documents
      {"[1,,2]", "[+ n:1+ error: invalid character ',' looking for beginning of value"},
      {"{\"a\":1", "{+ s:a+ n:1- error: EOF"},  // between tokens the end is plain EOF
      {"]", "error: invalid character ']' looking for beginning of value"},
      {":", "error: invalid character ':' looking for beginning of value"},
  };
  // In "[1,,2]" More() still answers "+" after the 1: it tells that the array has not ended, and
  // the second comma is reported only by the following Next().
  for (const auto& c : cases) {
    for (size_t rs : kReadSizes) EXPECT_EQ(TokenTrace(c.in, rs), c.want) << c.in << " read " << rs;
  }
}

TEST(ReaderTest, RawSpansAreByteExact) {
  std::string doc =
      "{ \"geometry\" :  {\"type\": \"Point\",\n \"coordinates\" : [ 1.50 , -2e3 ] } ,"
      "\"s\":\"a\\u0041\\\"\", \"n\":null,\"x\":-0 }";
  for (size_t rs : kReadSizes) {
    Input in(doc, rs);
    Reader& r = *in.reader;
    ASSERT_EQ(r.Next()->kind, TokenKind::kBeginObject);
    std::vector<std::string> raws;
    while (r.More()) {
      // Next() takes the key and Raw() then takes the whole value, which leaves the reader between
      // members, where More() can be asked again.
      ASSERT_TRUE(r.Next().ok());
      auto raw = r.Raw();
      ASSERT_TRUE(raw.ok()) << raw.error().message();
      raws.push_back(*raw);
    }
    // More() must have left the closing brace unread for this call.
    EXPECT_EQ(r.Next()->kind, TokenKind::kEndObject);
    std::vector<std::string> want = {"{\"type\": \"Point\",\n \"coordinates\" : [ 1.50 , -2e3 ] }",
                                     "\"a\\u0041\\\"\"", "null", "-0"};
    EXPECT_EQ(raws, want) << "read " << rs;
  }
}

TEST(ReaderTest, RawViewsAreSpansOfTheText) {
  const std::string doc = "[ {\"a\" : [1, \"x\\\"\"]} ,\ttrue, -2.5e1 , \"s\" ,{} ]";
  Reader r(doc);
  ASSERT_TRUE(r.Next().ok());
  std::vector<std::string_view> views;
  while (r.More()) {
    auto view = r.RawView();
    ASSERT_TRUE(view.ok()) << view.error().message();
    // Comparing pointers shows that each view lies in doc itself and is not a copy, which equal
    // contents alone would not prove.
    EXPECT_TRUE(view->data() >= doc.data() && view->end() <= doc.data() + doc.size());
    views.push_back(*view);
  }
  std::vector<std::string_view> want = {R"({"a" : [1, "x\""]})", "true", "-2.5e1", R"("s")", "{}"};
  EXPECT_EQ(views, want);
  EXPECT_EQ(r.Next()->kind, TokenKind::kEndArray);

  Reader cut("[{\"a\":[1,2");
  ASSERT_TRUE(cut.Next().ok());
  EXPECT_EQ(cut.RawView().error().message(), "unexpected EOF");
  // The text is valid and the first token reads well; only the view is refused, since a reader
  // over a source has no whole text for it to point into.
  StringSource source("[1]");
  Reader streamed(source);
  ASSERT_TRUE(streamed.Next().ok());
  EXPECT_EQ(streamed.RawView().error().message(), "raw views need a reader over text");
}

TEST(ReaderTest, EndOfInputInsideWholeValueOperations) {
  for (size_t rs : kReadSizes) {
    Input a("[{\"a\":[1,2", rs);
    ASSERT_TRUE(a.reader->Next().ok());
    EXPECT_EQ(a.reader->Raw().error().message(), "unexpected EOF");
    Input b("[{\"a\":[1,2", rs);
    ASSERT_TRUE(b.reader->Next().ok());
    EXPECT_EQ(b.reader->Skip().error().message(), "unexpected EOF");
    Input c("[1,", rs);
    ASSERT_TRUE(c.reader->Next().ok());
    ASSERT_TRUE(c.reader->Skip().ok());
    // Skip() finds the comma and then the end, so the error is plain EOF. Decoding the same "[1,"
    // as a whole gives "unexpected EOF", because there the array is the value that was cut short.
    EXPECT_EQ(c.reader->Skip().error().message(), "EOF");  // no value began
  }
}

// The same Next() at the same place gives "unexpected EOF" while the scope lives and "EOF" after
// it ends. Reaching the end is therefore not stored as a lasting error, unlike a syntax error.
TEST(ReaderTest, ValueScopeTurnsEofIntoUnexpectedEof) {
  Reader r("{\"a\":1");
  ASSERT_TRUE(r.Next().ok());
  {
    Reader::ValueScope scope(r);
    ASSERT_TRUE(r.Next().ok());
    ASSERT_TRUE(r.Skip().ok());
    EXPECT_FALSE(r.More());
    EXPECT_EQ(r.Next().error().message(), "unexpected EOF");
  }
  EXPECT_EQ(r.Next().error().message(), "EOF");
}

TEST(ReaderTest, PeekValueConsumesTheSeparatorOnly) {
  Reader r("{\"k\": [1], \"t\": true}");
  ASSERT_TRUE(r.Next().ok());
  ASSERT_TRUE(r.Next().ok());
  // The key has just been read, so the first peek steps over the colon. The second must give the
  // same answer, and Raw() must still return the value from its opening bracket.
  EXPECT_EQ(*r.PeekValue(), ValueKind::kArray);
  EXPECT_EQ(*r.PeekValue(), ValueKind::kArray);
  EXPECT_EQ(*r.Raw(), "[1]");
  ASSERT_TRUE(r.Next().ok());
  EXPECT_EQ(*r.PeekValue(), ValueKind::kBool);
  EXPECT_EQ(r.Next()->kind, TokenKind::kTrue);
}

// Serves the start of an array on the first read and fails on every later one. The part ends right
// after the digit 2, so the reader has to read again to learn whether the number goes on, and
// meets the failure there.
class FailingSource : public ByteSource {
 public:
  util::Result<size_t> Read(char* buf, size_t n) override {
    if (served_) return util::Error("read failed");
    served_ = true;
    std::string_view part = "[1, 2";
    size_t k = std::min(n, part.size());
    std::copy_n(part.data(), k, buf);
    return k;
  }

 private:
  bool served_ = false;
};

TEST(ReaderTest, ReadErrorsArePassedOnAndStay) {
  FailingSource src;
  Reader r(src);
  EXPECT_EQ(r.Decode().error().message(), "read failed");
  EXPECT_FALSE(r.More());
  EXPECT_EQ(r.Next().error().message(), "read failed");
}

// After the error the reader does not move on to the well-formed [2]; the second Decode() repeats
// the first message.
TEST(ReaderTest, SyntaxErrorsStay) {
  Reader r("[1 x] [2]");
  EXPECT_FALSE(r.Decode().ok());
  EXPECT_EQ(r.Decode().error().message(), "invalid character 'x' after array element");
}

}  // namespace
}  // namespace geodock::json
