// Fuzz target for the multipart parser. The first input byte picks small limits (so that spilling
// to temporary files and every limit are reached), the second seeds the split points; the rest
// is the body, whose boundary is "Bnd". The body is parsed once whole and once fed in random
// pieces: the two must agree on success and, when both succeed, on every value and file byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "http/multipart.hpp"

namespace {

using geodock::http::MultipartForm;
using geodock::http::MultipartLimits;
using geodock::http::MultipartParser;
using Parsed = geodock::util::Result<MultipartForm>;

constexpr std::string_view kBoundary = "Bnd";

std::string Content(const geodock::http::FilePart& part) {
  auto reader = part.Open();
  std::string out;
  char buf[97];  // an odd size, so reads end anywhere
  for (;;) {
    auto n = reader->Read(buf, sizeof buf);
    if (!n.ok()) std::abort();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

void ExpectSame(const MultipartForm& a, const MultipartForm& b) {
  if (a.values != b.values || a.files.size() != b.files.size()) std::abort();
  for (size_t i = 0; i < a.files.size(); ++i) {
    const auto &fa = a.files[i], &fb = b.files[i];
    if (fa.name() != fb.name() || fa.filename() != fb.filename() || fa.size() != fb.size()) {
      std::abort();
    }
    std::string ca = Content(fa);
    if (ca.size() != fa.size() || ca != Content(fb)) std::abort();
  }
}

MultipartLimits LimitsFrom(uint8_t b) {
  MultipartLimits limits;
  limits.file_memory = (b & 0x0f) * 8;  // 0 .. 120 bytes in memory, the rest on disk
  limits.value_bytes = 64 + (b >> 4) * 16;
  limits.max_parts = 1 + (b >> 4);
  limits.max_header_bytes = 32 + (b & 0x07) * 16;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const MultipartLimits limits = LimitsFrom(data[0]);
  std::minstd_rand split_rng(data[1] + 1);
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  MultipartParser whole(std::string(kBoundary), limits);
  auto whole_fed = whole.Feed(body);
  auto whole_form = whole_fed.ok() ? whole.Finish() : Parsed(whole_fed.error());

  MultipartParser pieces(std::string(kBoundary), limits);
  geodock::util::Status fed = geodock::util::Ok();
  for (std::string_view rest = body; fed.ok() && !rest.empty();) {
    size_t n = std::min<size_t>(rest.size(), 1 + split_rng() % 16);
    fed = pieces.Feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  auto pieces_form = fed.ok() ? pieces.Finish() : Parsed(fed.error());

  if (whole_form.ok() != pieces_form.ok()) std::abort();
  if (whole_form.ok()) ExpectSame(*whole_form, *pieces_form);
  return 0;
}
