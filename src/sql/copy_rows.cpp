#include "sql/copy_rows.hpp"

#include "sql/identifiers.hpp"

namespace geodock::sql {
namespace {

// The EWKB flag of a geometry whose header carries an SRID.
constexpr uint32_t kHasSRID = 0x20000000u;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the little-endian word of 8 hex digits at `at`.
std::optional<uint32_t> ReadWord(std::string_view hex, size_t at) {
  uint32_t word = 0;
  for (size_t byte = 0; byte < 4; ++byte) {
    const int hi = HexDigit(hex[at + 2 * byte]), lo = HexDigit(hex[at + 2 * byte + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    word |= static_cast<uint32_t>(hi * 16 + lo) << (8 * byte);
  }
  return word;
}

void AppendWord(std::string& out, uint32_t word) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int byte = 0; byte < 4; ++byte) {
    const unsigned b = (word >> (8 * byte)) & 0xffu;
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xfu]);
  }
}

}  // namespace

std::string buildCopySQL(std::string_view layer, const std::vector<std::string>& cols) {
  std::string sql = "COPY " + QI(layer) + " (" + QI("id") + ", " + QI("geom");
  for (const std::string& col : cols) sql += ", " + QI(col);
  sql += ") FROM STDIN";
  return sql;
}

void AppendCopyField(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::optional<std::string> HexEWKBWithSRID(std::string_view hex_wkb, int64_t srid) {
  if (srid < kMinCopySRID || srid > kMaxCopySRID) return std::nullopt;
  // "01" (little-endian), then the type word.
  if (hex_wkb.size() < 10 || hex_wkb.substr(0, 2) != "01") return std::nullopt;
  auto type = ReadWord(hex_wkb, 2);
  if (!type || (*type & kHasSRID) != 0) return std::nullopt;
  std::string out;
  out.reserve(hex_wkb.size() + 8);
  out.append(hex_wkb.substr(0, 2));
  AppendWord(out, *type | kHasSRID);
  AppendWord(out, static_cast<uint32_t>(srid));
  out.append(hex_wkb.substr(10));
  return out;
}

}  // namespace geodock::sql
