/*
 * Checks the streaming reader of feature collections, which hands each feature to a callback as
 * soon as it is parsed, and the quoting used for text in its error messages. Trace turns a run
 * into one string, the features in order and then "ok" or the error, so a case shows both what was
 * delivered and how reading ended. Features delivered before an error are not taken back, so a
 * caller that stores them must undo that itself. BrokenSource proves that delivery does not wait
 * for the end of the input.
 */
#include "feature/stream.hpp"

#include <gtest/gtest.h>

#include "feature/quote.hpp"
#include "json/writer.hpp"

namespace geodock::feature {
namespace {

// An id that is absent leaves out its part, and an absent geometry or properties shows as nothing
// after the equals sign. So "g=null" means the member was there with a JSON null, and "g=" that it
// was missing.
std::string Describe(const Feature& f) {
  std::string out = "[";
  if (f.id) out += "id=" + json::ToJSON(*f.id) + " ";
  out += "t=" + f.type + " g=" + f.geometry + " p=" + f.properties + "]";
  return out;
}

// The features delivered, then "ok" or the error text.
std::string Trace(std::string_view input, size_t read_size) {
  json::StringSource source(input);
  json::Reader dec(source, read_size);
  std::string out;
  util::Status s = ForEachFeature(dec, [&](Feature f) {
    out += Describe(f);
    return util::Ok();
  });
  return out + (s.ok() ? " ok" : " " + s.error().message());
}

// The collection's own member names must match exactly, so "Type" counts as a missing type, but a
// feature's names match in any case. A wrong type is reported at the point where it is read: after
// the features if it follows them, before them if it comes first. Text after the closing brace is
// ignored.
TEST(StreamTest, Collections) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"type":"FeatureCollection","features":[]})", " ok"},
      {R"({"features":[{"id":1},{"id":"a"}],"type":"FeatureCollection"})",
       "[id=1 t= g= p=][id=\"a\" t= g= p=] ok"},
      {R"({"features":[{},{}],"type":"featureCollection"})",
       "[t= g= p=][t= g= p=] geojson: expected FeatureCollection, got \"featureCollection\""},
      {R"({"type":"Collection","features":[{}]})",
       " geojson: expected FeatureCollection, got \"Collection\""},
      {R"({"features":[{}]})", "[t= g= p=] geojson: missing type"},
      {"{}", " geojson: missing type"},
      {R"({"type":"FeatureCollection"})", " geojson: missing features"},
      {R"({"Type":"FeatureCollection","FEATURES":[{}]})", " geojson: missing type"},
      {R"({"type":"FeatureCollection","features":[{"id":1}],"bbox":[0,0,1,1],"features":[{"id":2}]})",
       "[id=1 t= g= p=][id=2 t= g= p=] ok"},
      {R"({"type":"FeatureCollection","features":[null,{"type":"Feature"},{"type":null}]})",
       "[t= g= p=][t=Feature g= p=][t= g= p=] ok"},
      {R"({"type":"FeatureCollection","features":[{"ID":7,"Type":"Feature","Geometry":{"type": "Point"},"PROPERTIES":{"a":1}}]})",
       R"([id=7 t=Feature g={"type": "Point"} p={"a":1}] ok)"},
      {R"({"type":"FeatureCollection","features":[{"geometry":null,"id":1.50},{"id":1e3}]})",
       "[id=1.50 t= g=null p=][id=1e3 t= g= p=] ok"},
      {R"({"type":"FeatureCollection","features":[{},{"type":"feature"},{}]})",
       "[t= g= p=] geojson: expected Feature, got \"feature\""},
      {R"({"type":"FeatureCollection","features":[]} {"more": ] not json)", " ok"},
      {R"([{"type":"FeatureCollection"}])", " geojson: expected object"},
      {R"("FeatureCollection")", " geojson: expected object"},
      {"]", " invalid character ']' looking for beginning of value"},
      {"", " EOF"},
      {" \n ", " EOF"},
      {R"({"type":"FeatureCollection","features":[{"id":1},{"id":)",
       "[id=1 t= g= p=] unexpected EOF"},
      {R"({"type":"FeatureCollection","features":[{"id":1},{"id":2})",
       "[id=1 t= g= p=][id=2 t= g= p=] EOF"},
      {R"({"type":"FeatureCollection","features":[{"id":1}])", "[id=1 t= g= p=] EOF"},
      {R"({"type":)", " EOF"},
      {R"({"type":"FeatureCo)", " unexpected EOF"},
      {R"({"type":null,"features":[]})", " geojson: expected FeatureCollection, got \"\""},
      {R"({"type":7,"features":[]})", " collection type must be a string, got number"},
      {R"({"type":"FeatureCollection","features":{}})", " geojson: expected features array"},
      {R"({"type":"FeatureCollection","features":null})", " geojson: expected features array"},
      {R"({"type":"FeatureCollection","features":[{},3]})",
       "[t= g= p=] feature must be an object, got number"},
      {R"({"type":"FeatureCollection","features":[{"type":["Feature"]}]})",
       " feature type must be a string, got array"},
      {R"({"type":"FeatureCollection","features":[{},]})",
       "[t= g= p=] invalid character ']' looking for beginning of value"},
      {R"({"type":"FeatureCollection","features":[{}],})",
       "[t= g= p=] invalid character '}' looking for beginning of object key string"},
      {R"({"type":"FeatureCollection" "features":[]})",
       " invalid character '\"' after object key:value pair"},
  };
  for (const auto& c : cases) {
    // Reads of one and three bytes split names, numbers and literals across refills of the buffer.
    // The same trace at each size shows that the result does not depend on where a read ends.
    for (size_t rs : {size_t{1}, size_t{3}, json::kReadSize}) {
      EXPECT_EQ(Trace(c.in, rs), c.want) << c.in << " read " << rs;
    }
  }
}

TEST(StreamTest, CallbackErrorStopsReading) {
  // The third element is malformed, but reading ends at the callback's error on the second.
  std::string in = R"({"type":"FeatureCollection","features":[{"id":1},{"id":2},{"id":}]})";
  json::StringSource source(in);
  int calls = 0;
  util::Status s = StreamFeatureCollection(source, [&](Feature) {
    return ++calls == 2 ? util::Status(util::Error("db down", "08006")) : util::Ok();
  });
  // The callback is not called again once it has failed, and the error it returned comes back with
  // both message and code.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(s.error(), util::Error("db down", "08006"));
}

// Serves `head` and then fails: a feature can only arrive before the failure if the reader
// hands features over while the rest of the input is still unread.
class BrokenSource : public json::ByteSource {
 public:
  explicit BrokenSource(std::string head) : head_(std::move(head)) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    // Running dry is an error here and not an end of input, so the reader cannot take the cut for
    // a finished text.
    if (head_.empty()) return util::Error("connection reset");
    // Hands out at most n bytes and drops them from the front, so a small buffer gets the rest in
    // later calls.
    size_t k = std::min(n, head_.size());
    head_.copy(buf, k);
    head_.erase(0, k);
    return k;
  }

 private:
  std::string head_;
};

TEST(StreamTest, FeaturesArriveBeforeTheRestIsRead) {
  // The first feature is complete, but the array is still open, so the reader has to ask for more
  // and meets the error.
  BrokenSource source(R"({"type":"FeatureCollection","features":[{"id":1},)");
  std::vector<std::string> seen;
  util::Status s = StreamFeatureCollection(source, [&](Feature f) {
    seen.push_back(json::ToJSON(*f.id));
    return util::Ok();
  });
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
  EXPECT_EQ(s.error().message(), "connection reset");
}

TEST(QuoteTextTest, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Feature", R"("Feature")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xff"
       "a\xc3",
       R"("\xffa\xc3")"},
      {"stra\xc3\x9f"
       "e \xe2\x82\xac",
       "\"stra\xc3\x9f"
       "e \xe2\x82\xac\""},
      {"\xc2\xa0\xc2\xad\xe2\x80\xa8", R"("\u00a0\u00ad\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace geodock::feature
