// Fuzzes the JSON reader: decoding, token walking, skipping and raw capture must agree between
// reading from memory and reading through a byte source in tiny pieces, and a raw span must
// decode to the same value as the value it was captured from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using geodock::json::Reader;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Outcome(Reader& r) {
  auto v = r.Decode();
  return v.ok() ? "ok:" + geodock::json::ToJSON(*v) : "error:" + v.error().message();
}

// Every token with More() after it, until the first error.
std::string Walk(Reader& r) {
  std::string out;
  for (int i = 0; i < 100000; ++i) {
    auto t = r.Next();
    if (!t.ok()) return out + "error:" + t.error().message();
    out += std::to_string(static_cast<int>(t->kind));
    out += t->text;
    out += r.More() ? '+' : '-';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t read_size = 1 + data[0] % 7;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Whole-value decoding: memory and tiny refills agree.
  Reader in_memory(text);
  geodock::json::StringSource source(text);
  Reader chunked(source, read_size);
  std::string decoded = Outcome(in_memory);
  Check(decoded == Outcome(chunked));

  // Token walks agree too.
  Reader walk_memory(text);
  geodock::json::StringSource walk_source(text);
  Reader walk_chunked(walk_source, read_size);
  Check(Walk(walk_memory) == Walk(walk_chunked));

  // A raw span holds exactly the value: decoding it gives what decoding in place gave, and
  // skipping accepts and rejects the same documents.
  geodock::json::StringSource raw_source(text);
  Reader raw_reader(raw_source, read_size);
  auto raw = raw_reader.Raw();
  Reader skipper(text);
  Check(raw.ok() == skipper.Skip().ok());
  if (raw.ok()) {
    Reader again(*raw);
    Check(Outcome(again) == decoded);
    Check(text.find(*raw) != std::string_view::npos);
  }
  return 0;
}
