#include "sql/copy_rows.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "feature/typing.hpp"
#include "sql/identifiers.hpp"

namespace geodock::sql {
namespace {

// The EWKB flag of a geometry whose header carries an SRID.
constexpr uint32_t kHasSRID = 0x20000000u;

// Integers in the data are big-endian, whatever the machine's order.
template <class Unsigned>
void AppendBigEndian(std::string& out, Unsigned value) {
  for (int shift = 8 * (sizeof(Unsigned) - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xffu));
  }
}

void AppendLength(std::string& out, size_t length) {
  AppendBigEndian(out, static_cast<uint32_t>(length));
}

void AppendLittleEndian(std::string& out, uint32_t value) {
  for (int byte = 0; byte < 4; ++byte)
    out.push_back(static_cast<char>((value >> (8 * byte)) & 0xffu));
}

uint32_t ReadLittleEndian(std::string_view bytes) {
  uint32_t value = 0;
  for (int byte = 0; byte < 4; ++byte) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[byte])) << (8 * byte);
  }
  return value;
}

// The whole of `text` as a number of type T; nullopt for anything from_chars does not read
// entirely and exactly.
template <class T>
std::optional<T> ReadWhole(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string buildCopySQL(std::string_view layer, const std::vector<std::string>& cols) {
  std::string sql = "COPY " + QI(layer) + " (" + QI("id") + ", " + QI("geom");
  for (const std::string& col : cols) sql += ", " + QI(col);
  sql += ") FROM STDIN (FORMAT binary)";
  return sql;
}

void AppendCopyHeader(std::string& out) {
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // and its terminating zero byte
  out.append(kSignature, sizeof kSignature);
  AppendBigEndian(out, uint32_t{0});  // flags: no OIDs
  AppendBigEndian(out, uint32_t{0});  // no header extension
}

void AppendCopyTrailer(std::string& out) { AppendBigEndian(out, uint16_t{0xffff}); }

void AppendCopyRow(std::string& out, uint16_t fields) { AppendBigEndian(out, fields); }

void AppendCopyNulls(std::string& out, size_t count) { out.append(4 * count, '\xff'); }

void AppendCopyBytes(std::string& out, std::string_view bytes) {
  AppendLength(out, bytes.size());
  out.append(bytes);
}

bool AppendCopyValue(std::string& out, std::string_view type, std::string_view text) {
  if (type == feature::kTypeBigint) {
    auto n = ReadWhole<int64_t>(text);
    if (!n) return false;
    AppendLength(out, 8);
    AppendBigEndian(out, static_cast<uint64_t>(*n));
    return true;
  }
  if (type == feature::kTypeDouble) {
    // The text is the shortest one of its double (RowParams), which reads back to exactly that
    // double, as the server's input reads it. Anything else (out of range, not a number) is
    // left to the statements, whose casts report or fall back as they always have.
    auto d = ReadWhole<double>(text);
    if (!d || !std::isfinite(*d)) return false;
    AppendLength(out, 8);
    AppendBigEndian(out, std::bit_cast<uint64_t>(*d));
    return true;
  }
  if (type == feature::kTypeBoolean) {
    if (text != "true" && text != "false") return false;
    AppendLength(out, 1);
    out.push_back(text == "true" ? '\1' : '\0');
    return true;
  }
  if (type == feature::kTypeJsonb) {
    AppendLength(out, text.size() + 1);
    out.push_back('\1');  // the version of jsonb's binary form: the text follows
    out.append(text);
    return true;
  }
  AppendCopyBytes(out, text);
  return true;
}

bool AppendCopyEWKB(std::string& out, std::string_view wkb, int64_t srid) {
  if (srid < kMinCopySRID || srid > kMaxCopySRID) return false;
  // 1 (little-endian), then the type word.
  if (wkb.size() < 5 || wkb[0] != '\1') return false;
  const uint32_t type = ReadLittleEndian(wkb.substr(1, 4));
  if ((type & kHasSRID) != 0) return false;
  AppendLength(out, wkb.size() + 4);
  out.push_back('\1');
  AppendLittleEndian(out, type | kHasSRID);
  AppendLittleEndian(out, static_cast<uint32_t>(srid));
  out.append(wkb.substr(5));
  return true;
}

}  // namespace geodock::sql
