#include "sql/geometry_wkb.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "util/ascii.hpp"

namespace geodock::sql {
namespace {

enum class Kind : uint32_t {
  kPoint = 1,
  kLineString = 2,
  kPolygon = 3,
  kMultiPoint = 4,
  kMultiLineString = 5,
  kMultiPolygon = 6
};

constexpr uint32_t kHasZ = 0x80000000u;  // the EWKB flag of a geometry with Z values

std::optional<Kind> KindNamed(std::string_view name) {
  // Exact names only: the database's reading of other spellings is its own.
  if (name == "Point") return Kind::kPoint;
  if (name == "LineString") return Kind::kLineString;
  if (name == "Polygon") return Kind::kPolygon;
  if (name == "MultiPoint") return Kind::kMultiPoint;
  if (name == "MultiLineString") return Kind::kMultiLineString;
  if (name == "MultiPolygon") return Kind::kMultiPolygon;
  return std::nullopt;
}

// Reads the text and writes the binary form as it goes; any step that meets something outside
// the plain form clears `ok_`, and every later step then does nothing.
class Encoder {
 public:
  explicit Encoder(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<std::string> Run() {
    Expect('{');
    Key("type");
    std::optional<Kind> kind = KindNamed(String());
    if (!kind) return std::nullopt;
    Expect(',');
    Key("coordinates");
    Geometry(*kind);
    Expect('}');
    SkipSpace();
    if (!ok_ || p_ != end_ || dims_ == 0) return std::nullopt;
    if (dims_ == 3) {
      for (size_t at : headers_) PatchZ(at);
    }
    return std::move(out_);
  }

 private:
  void Geometry(Kind kind) {
    switch (kind) {
      case Kind::kPoint:
        Header(kind);
        Position();
        return;
      case Kind::kLineString:
      case Kind::kPolygon:
        Header(kind);
        Parts(kind == Kind::kPolygon ? 2 : 1);
        return;
      case Kind::kMultiPoint:
        Members(kind, Kind::kPoint);
        return;
      case Kind::kMultiLineString:
        Members(kind, Kind::kLineString);
        return;
      case Kind::kMultiPolygon:
        Members(kind, Kind::kPolygon);
        return;
    }
  }

  // A Multi* geometry: a count, then each member as a geometry of its own.
  void Members(Kind kind, Kind member) {
    Header(kind);
    Counted([&] { Geometry(member); });
  }

  // `depth` levels of counted arrays with positions at the bottom: 1 for a line, 2 for the
  // rings of a polygon.
  void Parts(int depth) {
    if (depth == 1) return Counted([&] { Position(); });
    Counted([&] { Parts(depth - 1); });
  }

  // A non-empty array whose elements `element` reads, written as its count then the elements.
  template <class Element>
  void Counted(Element element) {
    Expect('[');
    const size_t count_at = out_.size();
    PutU32(0);
    uint32_t count = 0;
    do {
      element();
      ++count;
      SkipSpace();
    } while (ok_ && p_ < end_ && *p_ == ',' && ++p_);
    Expect(']');
    if (!ok_) return;
    for (int i = 0; i < 4; ++i) out_[count_at + i] = static_cast<char>(count >> (8 * i));
  }

  void Position() {
    Expect('[');
    int n = 0;
    do {
      double d = Number();
      if (!ok_ || ++n > 3) return Fail();
      PutDouble(d);
      SkipSpace();
    } while (p_ < end_ && *p_ == ',' && ++p_);
    Expect(']');
    if (n < 2 || (dims_ != 0 && n != dims_)) return Fail();
    dims_ = n;
  }

  // A JSON number, as the database's reader makes it: an integer of up to 18 digits through a
  // 64-bit integer (so "-0" is +0), any other number through a correctly rounded reading of
  // its text. Longer integers and numbers beyond the range of a normal double are left to it.
  double Number() {
    SkipSpace();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && util::IsAsciiDigit(*p_)) ++p_;
    }
    const size_t int_digits = static_cast<size_t>(p_ - digits);
    if (int_digits == 0) return Fail(), 0;
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      const char* frac = ++p_;
      while (p_ < end_ && util::IsAsciiDigit(*p_)) ++p_;
      if (p_ == frac) return Fail(), 0;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exp = p_;
      while (p_ < end_ && util::IsAsciiDigit(*p_)) ++p_;
      if (p_ == exp) return Fail(), 0;
    }
    if (integer) {
      if (int_digits > 18) return Fail(), 0;
      int64_t n = 0;
      std::from_chars(start, p_, n);
      return static_cast<double>(n);
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d) || (d != 0 && !std::isnormal(d))) {
      return Fail(), 0;
    }
    return d;
  }

  // A string without escapes (the names this form uses never need one).
  std::string_view String() {
    Expect('"');
    const char* start = p_;
    while (ok_ && p_ < end_ && *p_ != '"') {
      if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20) Fail();
      ++p_;
    }
    if (!ok_ || p_ == end_) return Fail(), std::string_view();
    return {start, static_cast<size_t>(p_++ - start)};
  }

  void Key(std::string_view name) {
    SkipSpace();
    if (String() != name) Fail();
    Expect(':');
  }

  void Expect(char c) {
    SkipSpace();
    if (!ok_ || p_ == end_ || *p_ != c) return Fail();
    ++p_;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  void Fail() {
    ok_ = false;
    p_ = end_;
  }

  void Header(Kind kind) {
    out_.push_back(1);  // little-endian
    headers_.push_back(out_.size());
    PutU32(static_cast<uint32_t>(kind));
  }

  void PatchZ(size_t at) { out_[at + 3] = static_cast<char>(out_[at + 3] | (kHasZ >> 24)); }

  void PutU32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }

  void PutDouble(double d) {
    const auto bits = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(bits >> (8 * i)));
  }

  const char* p_;
  const char* end_;
  bool ok_ = true;
  int dims_ = 0;
  std::string out_;
  std::vector<size_t> headers_;  // where each geometry's type word starts in out_
};

}  // namespace

std::optional<std::string> PlainGeometryWKB(std::string_view geojson) {
  return Encoder(geojson).Run();
}

std::optional<std::string> PlainGeometryHexWKB(std::string_view geojson) {
  auto wkb = PlainGeometryWKB(geojson);
  if (!wkb) return std::nullopt;
  return util::HexEncode(*wkb);
}

}  // namespace geodock::sql
