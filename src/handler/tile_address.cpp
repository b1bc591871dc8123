/*
 * Checks a tile's path segments and derives the strings that identify the tile. ParseTileAddress
 * yields an address or an HTTP status with its reason. TileKey joins layer, address and properties
 * for the cache, while TileETag joins the layer version with a digest of the variant, and
 * IfNoneMatch compares such a tag with a request header.
 */
#include "handler/tile_address.hpp"

#include <fmt/format.h>

#include <charconv>

namespace geodock::handler {
namespace {

enum class Number { kValue, kMalformed, kTooLarge };

// Checks the digits first because from_chars alone would take a leading minus and stop quietly at
// a trailing letter. "-1" and "1.5" are malformed; a string of twenty nines is too large for 64
// bits.
Number ParseNonNegative(std::string_view text, int64_t& out) {
  if (text.empty()) return Number::kMalformed;
  for (char c : text) {
    if (c < '0' || c > '9') return Number::kMalformed;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) return Number::kTooLarge;
  return ec == std::errc() && end == text.data() + text.size() ? Number::kValue
                                                               : Number::kMalformed;
}

// Tells a quoted entity tag apart from its weakness mark: W/"x" and "x" compare weakly equal.
std::string_view Opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

TileAddressCheck ParseTileAddress(std::string_view tile_matrix, std::string_view tile_row,
                                  std::string_view tile_col) {
  int64_t z = 0, row = 0, col = 0;
  const Number nz = ParseNonNegative(tile_matrix, z);
  const Number nr = ParseNonNegative(tile_row, row);
  const Number nc = ParseNonNegative(tile_col, col);
  // Malformed segments are looked for before ranges, so 99/x/0 is answered with 400 although
  // matrix 99 would give 404.
  for (auto [n, what] : {std::pair{nz, "tileMatrix"}, {nr, "tileRow"}, {nc, "tileCol"}}) {
    if (n == Number::kMalformed) {
      return {std::nullopt, 400, std::string("invalid ") + what + ": not a whole number"};
    }
  }
  // Has to come before the shift below, which is defined only for a small z.
  if (nz != Number::kValue || z > kMaxTileMatrix) {
    return {std::nullopt, 404,
            "no tile matrix " + std::string(tile_matrix) + " in WebMercatorQuad"};
  }
  // Matrix 3 has 8 rows and 8 columns, so 7 is the last valid index and 8 gives 404.
  const int64_t size = int64_t{1} << z;
  if (nr != Number::kValue || nc != Number::kValue || row >= size || col >= size) {
    return {std::nullopt, 404,
            fmt::format("no tile {}/{}/{} in WebMercatorQuad: rows and columns run from 0 to {}",
                        tile_matrix, tile_row, tile_col, size - 1)};
  }
  return {TileAddress{static_cast<int>(z), row, col}, 200, ""};
}

std::string TileKey(std::string_view layer, const TileAddress& a,
                    const std::vector<std::string>& properties) {
  // A layer name holds no line feed, a column name no comma: the parts cannot run together.
  std::string key = fmt::format("{}\n{}/{}/{}\n", layer, a.z, a.col, a.row);
  // The order of the properties is part of the key: "a,b," and "b,a," are separate entries.
  for (const auto& p : properties) key += p + ",";
  return key;
}

std::string TileETag(int64_t version, std::string_view variant) {
  // FNV-1a: a short, stable digest of the variant, the same in every replica.
  uint32_t h = 2166136261u;
  // Bytes are taken as unsigned so that those above 127 hash alike whether or not the platform's
  // char is signed. The multiplication wraps modulo 2^32 by design of the hash.
  for (unsigned char c : variant) h = (h ^ c) * 16777619u;
  return fmt::format("W/\"{}-{:08x}\"", version, h);
}

// Splits the header at commas without regard to quotes, which suits the tags TileETag makes, as
// they hold no comma. Empty list elements match nothing.
bool IfNoneMatch(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view tag = header.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag == "*" || (!tag.empty() && Opaque(tag) == Opaque(etag))) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace geodock::handler
