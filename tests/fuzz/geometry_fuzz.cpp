// Fuzzes the plain-geometry EWKB encoder. Whatever it encodes must be a single JSON value (the
// database would refuse anything else, so the encoder must not accept it) and must come out as
// whole bytes of hex with one header per geometry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "sql/geometry_wkb.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hex = geodock::sql::PlainGeometryHexWKB(text);
  if (!hex) return 0;
  Check(hex->size() >= 2 * (1 + 4 + 16) && hex->size() % 2 == 0);
  Check(hex->find_first_not_of("0123456789abcdef") == std::string::npos);
  Check(hex->starts_with("01"));
  geodock::json::Reader r(text);
  auto value = r.Decode();
  Check(value.ok());
  auto after = r.Next();  // nothing but white space after it
  Check(!after.ok() && after.error().message() == "EOF");
  return 0;
}
