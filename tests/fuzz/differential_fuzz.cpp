// Differential check of the JSON reader against RapidJSON: on the inputs both can judge alike,
// they accept and reject the same documents and, when both accept, decode the same value.
//
// The comparable subset: valid UTF-8 without NUL bytes (RapidJSON stops at NUL), one value
// followed only by white space (RapidJSON's default; our reader leaves trailing text to its
// caller, so we check it here), numbers as text on both sides, no NaN/Infinity on either side,
// nesting within our depth limit (RapidJSON parses iteratively, without one), no number that
// RapidJSON finds too big for a double (it checks the range even when keeping numbers as text;
// we keep any number), and no lone surrogate escapes (RapidJSON rejects a lone high surrogate,
// we decode it to U+FFFD; a lone low one decodes to different bytes).
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "util/utf8.hpp"

namespace {

using geodock::json::Value;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ComparableInput(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  for (size_t i = 0; i < text.size();) {
    auto r = geodock::util::DecodeRune(text, i);
    if (r.cp == geodock::util::kInvalidRune && r.len == 1) return false;
    i += static_cast<size_t>(r.len);
  }
  return true;
}

// Might hold a surrogate escape (over-approximated: an escaped backslash before "u" counts).
bool MayHoldSurrogateEscape(std::string_view text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      return true;
    }
  }
  return false;
}

// Builds a json::Value from RapidJSON's events, later duplicate keys winning as in ours.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return Add(Value()); }
  bool Bool(bool b) { return Add(Value(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return Add(Value(geodock::json::Number{std::string(s, n)}));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return Add(Value(std::string(s, n))); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    frames_.back().key.assign(s, n);
    return true;
  }
  bool StartObject() {
    frames_.push_back({Value(geodock::json::Map{}), {}});
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() {
    frames_.push_back({Value(geodock::json::List{}), {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  Value result;

 private:
  struct Frame {
    Value value;
    std::string key;
  };

  bool Close() {
    Value done = std::move(frames_.back().value);
    frames_.pop_back();
    return Add(std::move(done));
  }
  bool Add(Value v) {
    if (frames_.empty()) {
      result = std::move(v);
    } else if (frames_.back().value.kind() == Value::Kind::kMap) {
      frames_.back().value.as_map().insert_or_assign(frames_.back().key, std::move(v));
    } else {
      frames_.back().value.as_list().push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!ComparableInput(text)) return 0;

  geodock::json::Reader ours(text);
  auto value = ours.Decode();
  if (!value.ok() && value.error().message() == "exceeded max nesting depth") return 0;
  bool ours_ok = false;
  if (value.ok()) {
    auto rest = ours.Next();  // only white space may follow the value
    ours_ok = !rest.ok() && rest.error().message() == "EOF";
  }

  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::Reader theirs;
  rapidjson::StringStream stream(text.c_str());
  Builder builder;
  rapidjson::ParseResult parsed = theirs.Parse<kFlags>(stream, builder);
  if (parsed.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid ||
      parsed.Code() == rapidjson::kParseErrorNumberTooBig) {
    return 0;
  }
  if (MayHoldSurrogateEscape(text)) return 0;

  Check(ours_ok == !parsed.IsError());
  if (ours_ok) Check(*value == builder.result);
  return 0;
}
