/*
 * Checks how form values are taken out of a request, from header parameters and the multipart
 * stream up to the choice between query and body. Multipart bodies are fed in pieces of many
 * sizes, because the network may split them anywhere and the result must not depend on it. Parsed
 * parts end up as values or as files, and files may lie in memory or on disk but read the same.
 * The last tests put these together and fix which source wins when several carry the same name.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <map>

#include "http/form.hpp"
#include "http/header_value.hpp"
#include "support/request_record.hpp"

namespace geodock::http {
namespace {

// The five-byte buffer makes longer parts take several reads, so the reader has to keep its
// position. A count of 0 is the end; a failed read marks the test as failed and returns what was
// read so far.
std::string ReadAll(const FilePart& part) {
  auto reader = part.Open();
  std::string out;
  char buf[5];
  for (;;) {
    auto n = reader->Read(buf, sizeof buf);
    EXPECT_TRUE(n.ok());
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Two values and two files of the same name, with the awkward details a parser must accept: text
// before the first and after the last boundary, spaces after a boundary, a header name in lower
// case, escaped quotes in a file name, and a line break inside the content that is not a
// delimiter.
const std::string kBody =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"idField\"\r\n\r\n"
    "code\r\n"
    "--XyZ  \r\n"
    "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".json\"\r\n"
    "Content-Type: application/geo+json\r\n\r\n"
    "{\"type\":\"FeatureCollection\",\r\n\"features\":[]}\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"second.json\"\r\n\r\n"
    "ignored\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"srid\"\r\n\r\n"
    "3857\r\n"
    "--XyZ--\r\n"
    "epilogue";

// Feeds `body` in pieces of `step` bytes.
util::Result<MultipartForm> Parse(const std::string& body, size_t step,
                                  MultipartLimits limits = {}) {
  // The first failing piece ends the parse with its error. A body that merely stops too early can
  // only be noticed by Finish. The step must not be 0, or the loop would not advance.
  MultipartParser parser("XyZ", limits);
  for (size_t i = 0; i < body.size(); i += step) {
    if (auto st = parser.Feed(std::string_view(body).substr(i, step)); !st.ok()) return st.error();
  }
  return parser.Finish();
}

TEST(MultipartTest, ParsesInAnyPieces) {
  for (size_t step : {1u, 2u, 3u, 7u, 64u, 100000u}) {
    auto form = Parse(kBody, step);
    ASSERT_TRUE(form.ok()) << step << ": " << form.error().message();
    EXPECT_EQ(form->Value("idField"), "code");
    EXPECT_EQ(form->Value("srid"), "3857");
    // A part with a filename counts as a file only, so its name has no value.
    EXPECT_EQ(form->Value("file"), std::nullopt);
    ASSERT_EQ(form->files.size(), 2u);
    // Two files share this name and the first one is returned, as the content check below
    // confirms.
    const FilePart* file = form->File("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename(), "a \"b\".json");
    EXPECT_EQ(ReadAll(*file), "{\"type\":\"FeatureCollection\",\r\n\"features\":[]}");
  }
}

TEST(MultipartTest, FilesBeyondTheMemoryBudgetGoToDisk) {
  MultipartLimits limits;
  // The first file has 44 bytes and outgrows the budget of 20, while "ignored" has 7. Those 7 fit
  // at every step only if the file moved to disk no longer counts against the budget.
  limits.file_memory = 20;
  for (size_t step : {1u, 5u, 1000u}) {
    auto form = Parse(kBody, step, limits);
    ASSERT_TRUE(form.ok()) << form.error().message();
    EXPECT_TRUE(form->files[0].on_disk());
    EXPECT_FALSE(form->files[1].on_disk()) << "a small later part still fits in memory";
    EXPECT_EQ(ReadAll(form->files[0]), "{\"type\":\"FeatureCollection\",\r\n\"features\":[]}");
    EXPECT_EQ(ReadAll(form->files[1]), "ignored");
  }
}

TEST(MultipartTest, MalformedBodies) {
  std::string cases[] = {
      "",                                                              // no boundary at all
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",  // truncated part
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ",  // no close
      "--XyZ\r\nbroken header line\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--",
      "--XyZ junk\r\n\r\n--XyZ--",
  };
  for (const auto& body : cases) {
    // Pieces of three bytes split the five-byte delimiter, so the errors must also be found across
    // pieces.
    EXPECT_FALSE(Parse(body, 3).ok()) << body;
  }
}

TEST(MultipartTest, Limits) {
  MultipartLimits few;
  // The body has four parts, so the third is already too many.
  few.max_parts = 2;
  EXPECT_FALSE(Parse(kBody, 100, few).ok());
  MultipartLimits small_values;
  // "code" and "3857" have 4 bytes each and would pass one by one; together they are 8, so a check
  // of each value alone is not enough.
  small_values.value_bytes = 5;
  EXPECT_FALSE(Parse(kBody, 100, small_values).ok());
  MultipartLimits small_headers;
  // The first part's header line has 46 bytes, which is over the limit.
  small_headers.max_header_bytes = 40;
  EXPECT_FALSE(Parse(kBody, 1000, small_headers).ok());
}

// Bodies near the edges that once parsed differently depending on how they were split.
TEST(MultipartTest, OutcomeDoesNotDependOnPieces) {
  const std::string part = "Content-Disposition: form-data; name=\"a\"";
  MultipartLimits exact;
  // The limit equals the header line without its line break or the blank line after it, so those
  // must not count towards it.
  exact.max_header_bytes = part.size();
  struct Case {
    std::string body;
    MultipartLimits limits;
    bool ok;
    std::optional<std::string> a;  // the value of "a" when it parses
  } cases[] = {
      // "--XyZ" after dropped preamble bytes, not at the start of a line: only the closing
      // delimiter counts, so the form is empty.
      {"preamble x--XyZ\r\n" + part + "\r\n\r\nv\r\n--XyZ--", {}, true, std::nullopt},
      // A header block exactly at its limit.
      {"--XyZ\r\n" + part + "\r\n\r\nv\r\n--XyZ--", exact, true, "v"},
      // Padding after a boundary beyond what is allowed, and just within.
      {"--XyZ" + std::string(300, ' ') + "\r\n" + part + "\r\n\r\nv\r\n--XyZ--", {}, false, {}},
      {"--XyZ" + std::string(256, ' ') + "\r\n" + part + "\r\n\r\nv\r\n--XyZ--", {}, true, "v"},
  };
  for (const auto& c : cases) {
    // One byte at a time cuts through every delimiter, while the largest step hands over the whole
    // body at once.
    for (size_t step : {1u, 2u, 5u, 100000u}) {
      auto form = Parse(c.body, step, c.limits);
      EXPECT_EQ(form.ok(), c.ok) << step << ": " << c.body;
      if (form.ok()) {
        EXPECT_EQ(form->Value("a"), c.a) << step << ": " << c.body;
      }
    }
  }
}

// The media type and the parameter name ignore case, while the boundary keeps its own text, spaces
// included when quoted. A missing, empty or unclosed boundary gives nothing, as does any other
// multipart type.
TEST(MultipartTest, Boundary) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; Boundary=\"a b\""), "a b");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary="), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"abc"), std::nullopt);
}

TEST(HeaderValueTest, TypeAndParameters) {
  struct Case {
    std::string_view text;
    std::string media;  // MediaType, which ignores the parameters
    std::optional<std::map<std::string, std::string>> params;  // nullopt: malformed
  } cases[] = {
      {" Form-Data ; Name=\"a;b\"; filename=x.json",
       "form-data",
       {{{"name", "a;b"}, {"filename", "x.json"}}}},
      {"text/plain", "text/plain", {{}}},
      {"text/plain;", "text/plain", {{}}},
      {"a; q=\"x\\\"y\"", "a", {{{"q", "x\"y"}}}},
      {"multipart/form-data; garbage", "multipart/form-data", std::nullopt},
      {"a; k=1; K=2", "a", std::nullopt},  // repeated, whatever the case
      {"a; k=", "a", std::nullopt},
      {"a; k=\"open", "a", std::nullopt},
      {"a; k=1 x", "a", std::nullopt},
      {"; k=1", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The type is readable even where the parameters are malformed: "a; k=" still gives "a" here,
    // although the full parse below refuses it.
    EXPECT_EQ(MediaType(c.text), c.media) << c.text;
    auto parsed = ParseHeaderValue(c.text);
    ASSERT_EQ(parsed.has_value(), c.params.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->type, c.media) << c.text;
      EXPECT_EQ(parsed->params, *c.params) << c.text;
    }
  }
}

// The first usable pair wins. A plus and %20 both become spaces, so +38%2057 reads as " 38 57".
// Pairs with a bad escape or a semicolon are skipped, not treated as errors. A name without a
// value gives an empty string, which differs from an absent name.
TEST(FormTest, EncodedValues) {
  EXPECT_EQ(EncodedFormValue("a=1&srid=3857&srid=2", "srid"), "3857");
  EXPECT_EQ(EncodedFormValue("srid=+38%2057", "srid"), " 38 57");
  EXPECT_EQ(EncodedFormValue("srid=%zz&srid=4", "srid"), "4");
  EXPECT_EQ(EncodedFormValue("srid=1;x=2&srid=5", "srid"), "5");
  EXPECT_EQ(EncodedFormValue("srid", "srid"), "");
  EXPECT_EQ(EncodedFormValue("", "srid"), std::nullopt);
  EXPECT_EQ(QueryOf("/layers/x?srid=1"), "srid=1");
  EXPECT_EQ(QueryOf("/layers/x"), "");
}

// Being present is what counts in the query: "srid=" gives the empty string and hides the form's
// 3857. A name found in neither place also gives an empty string.
TEST(FormTest, QueryBeforeForm) {
  MultipartForm form;
  form.values = {{"srid", "3857"}, {"idField", ""}};
  struct Case {
    std::string_view target, name, want;
  } cases[] = {
      {"/l?srid=2154", "srid", "2154"},       {"/l?srid=", "srid", ""},
      {"/l?other=1", "srid", "3857"},         {"/l", "srid", "3857"},
      {"/l?idField=code", "idField", "code"}, {"/l", "missing", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryBeforeForm(c.target, form, c.name), c.want) << c.target << " " << c.name;
  }
  // The form is not read at all when the query has the value: reading it consumes the body.
  bool asked = false;
  auto form_value = [&]() -> std::optional<std::string> {
    asked = true;
    return "form";
  };
  EXPECT_EQ(QueryBeforeForm("/l?srid=1", "srid", form_value), "1");
  EXPECT_FALSE(asked);
  EXPECT_EQ(QueryBeforeForm("/l", "srid", form_value), "form");
  EXPECT_TRUE(asked);
}

// A request body served from a string. It hands out at most what is left and returns 0 from then
// on, which readers take as the end. The position never passes the size, so the subtraction in
// Read cannot wrap.
class StringBody : public util::BodyReader {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

// For a POST, a URL-encoded body goes before the query, and the query goes before a multipart
// body. The body of a DELETE or of another content type is not used as a form. A multipart body
// that does not parse gives an empty value instead of an error.
TEST(FormTest, Precedence) {
  struct Case {
    std::string method, target, content_type, body, want;
  } cases[] = {
      {"POST", "/l?srid=2154", "application/x-www-form-urlencoded", "srid=3857", "3857"},
      {"POST", "/l?srid=2154", "application/x-www-form-urlencoded", "other=1", "2154"},
      {"DELETE", "/l?srid=2154", "application/x-www-form-urlencoded", "srid=3857", "2154"},
      {"POST", "/l?srid=2154", "application/json", "srid=3857", "2154"},
      {"POST", "/l?srid=2154", "multipart/form-data; boundary=XyZ", kBody, "2154"},
      {"POST", "/l", "multipart/form-data; boundary=XyZ", kBody, "3857"},
      {"POST", "/l", "multipart/form-data; boundary=XyZ", "garbage", ""},
  };
  for (const auto& c : cases) {
    util::Request req = test::MakeRequest(c.method, c.target);
    req.headers.Add("Content-Type", c.content_type);
    // Each case needs a new body, since reading uses it up. The request only points to it, so it
    // has to live until FormValue has returned.
    StringBody body(c.body);
    req.body = &body;
    EXPECT_EQ(FormValue(req, "srid"), c.want) << c.method << " " << c.content_type;
  }
}

}  // namespace
}  // namespace geodock::http
