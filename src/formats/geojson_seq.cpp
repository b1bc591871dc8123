/*
 * A byte filter feeds one JSON reader, which takes value after value from the file until it
 * reports the end. Each value is decoded, checked to be a Feature and handed on before the next is
 * read, so the callback has already had the earlier features when a later one fails.
 */
#include "formats/geojson_seq.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "feature/feature.hpp"
#include "feature/quote.hpp"
#include "json/reader.hpp"

namespace geodock::formats {
namespace {

// The file's bytes without the record separators that open each feature of RFC 8142: outside a
// string they only separate values, and inside one a raw control character is invalid anyway.
class SequenceBytes : public json::ByteSource {
 public:
  explicit SequenceBytes(const std::filesystem::path& file) : in_(file, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in_); }

  util::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      in_.read(buf, static_cast<std::streamsize>(n));
      size_t got = static_cast<size_t>(in_.gcount());
      if (in_.bad()) return util::Error("GeoJSON sequence: read failed");
      size_t kept = std::remove(buf, buf + got, '\x1e') - buf;
      // Zero bytes are returned only when the file gives no more: a chunk of nothing but
      // separators shrinks to zero too, and is read past instead.
      if (kept > 0 || got == 0) return kept;
    }
  }

 private:
  std::ifstream in_;
};

util::Error FeatureError(uint64_t n, std::string_view message) {
  return util::Error(fmt::format("GeoJSON sequence: feature {}: {}", n, message));
}

}  // namespace

util::Status ForEachSequenceFeature(const std::filesystem::path& file,
                                    const feature::FeatureCallback& cb) {
  SequenceBytes bytes(file);
  if (!bytes.ok()) return util::Error("GeoJSON sequence: cannot read the upload");
  json::Reader reader(bytes);
  for (uint64_t n = 1;; ++n) {
    if (auto kind = reader.PeekValue(); !kind) {
      // The end of input where a value would start is the normal way out, so an empty file
      // succeeds without a call to `cb`.
      if (kind.error().message() == "EOF") return util::Ok();
      return FeatureError(n, kind.error().message());
    }
    auto f = feature::DecodeFeature(reader);
    if (!f) return FeatureError(n, f.error().message());
    if (f->type != "Feature") {
      return FeatureError(n, fmt::format("expected Feature, got {}", feature::QuoteText(f->type)));
    }
    if (auto s = cb(std::move(*f)); !s) return s;
  }
}

}  // namespace geodock::formats
