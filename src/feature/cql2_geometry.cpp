/*
 * Turns a nested geometry into an expression that holds its WKT text and, beside it, a flat list
 * of x and y values. GeometryLiteral starts one Writer at depth 0. Write emits the type word and
 * works out how many list levels the type has, List descends through them, and Position checks and
 * appends the numbers. Checking and appending go on together in the same Expr, so a failure leaves
 * it half written and GeometryLiteral returns the error in its place.
 */
#include "feature/cql2_geometry.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace geodock::feature::cql2 {
namespace {

util::Error Invalid(const std::string& why) { return util::Error("invalid filter: " + why); }

// Writes geometries as WKT and checks them on the way; the first failure is kept.
class Writer {
 public:
  explicit Writer(Expr& out) : out_(out) {}

  util::Status Write(const Geometry& g, int depth) {
    if (depth > 8) return Invalid("geometry collections nested too deep");
    std::string upper;
    for (char c : g.type) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out_.text += upper;
    if (g.empty) {
      out_.text += " EMPTY";
      return util::Ok();
    }
    if (g.type == "GeometryCollection") {
      // A collection can arrive without members and without the empty flag, as from a GeoJSON
      // "geometries" of []. It must still become "GEOMETRYCOLLECTION EMPTY" and not an empty pair
      // of parentheses.
      if (g.members.empty()) {
        out_.text += " EMPTY";
        return util::Ok();
      }
      out_.text += '(';
      for (size_t i = 0; i < g.members.size(); ++i) {
        if (i) out_.text += ',';
        if (auto st = Write(g.members[i], depth + 1); !st) return st;
      }
      out_.text += ')';
      return util::Ok();
    }
    // How deep the positions sit under the coordinates of each type.
    int levels = g.type == "Point"                                    ? 0
                 : g.type == "LineString" || g.type == "MultiPoint"   ? 1
                 : g.type == "Polygon" || g.type == "MultiLineString" ? 2
                                                                      : 3;
    // The coordinates of a Point are a position themselves, which List would refuse as nested too
    // shallow.
    if (g.type == "Point") {
      out_.text += '(';
      if (auto st = Position(g.coords); !st) return st;
      out_.text += ')';
      return util::Ok();
    }
    return List(g.coords, levels, g.type);
  }

 private:
  // A list `levels` deep above its positions, checked for what `type` needs at each level.
  util::Status List(const Coords& c, int levels, const std::string& type) {
    if (!c.position.empty()) return Invalid(type + " coordinates nested too shallow");
    if (c.items.empty()) return Invalid(type + " with an empty list of coordinates");
    // Rings count as lines here too. MultiPoint is the one type whose innermost list may hold a
    // single position.
    const bool line = levels == 1 && type != "MultiPoint";
    const bool ring = levels == 1 && (type == "Polygon" || type == "MultiPolygon");
    if (line && c.items.size() < 2) return Invalid("a line needs two positions at least");
    if (ring && c.items.size() < 4) return Invalid("a ring needs four positions at least");
    out_.text += '(';
    for (size_t i = 0; i < c.items.size(); ++i) {
      if (i) out_.text += ',';
      // The type changes on the way down, so the inner checks and messages speak of the part:
      // MultiPolygon at level 3 hands on Polygon at level 2, whose rings are then checked at level
      // 1.
      util::Status st = levels == 1                             ? Position(c.items[i])
                        : type == "MultiPolygon" && levels == 3 ? List(c.items[i], 2, "Polygon")
                        : type == "MultiLineString" && levels == 2
                            ? List(c.items[i], 1, "LineString")
                            : List(c.items[i], levels - 1, type);
      if (!st) return st;
    }
    out_.text += ')';
    if (ring && c.items.front().position != c.items.back().position) {
      return Invalid("a ring must end where it starts");
    }
    return util::Ok();
  }

  util::Status Position(const Coords& c) {
    const auto& p = c.position;
    if (p.size() < 2 || p.size() > 3 || !c.items.empty()) {
      return Invalid("a position has two or three numbers");
    }
    // Zero means that no position was seen yet. The first one fixes the count for the whole
    // literal, so a collection of POINT(1 2) and POINT(1 2 3) fails.
    if (dims_ == 0) dims_ = p.size();
    if (dims_ != p.size()) return Invalid("positions of two and three numbers mixed");
    for (size_t i = 0; i < p.size(); ++i) {
      double v = 0;
      if (!FiniteNumber(p[i], v)) return Invalid("coordinate " + p[i] + " is no finite number");
      // A third number goes into the text alone: "1 2 3" adds 1 and 2 here, which keeps the list
      // in pairs.
      if (i < 2) out_.coords.push_back(v);
      out_.text += i ? " " : "";
      out_.text += p[i];
    }
    return util::Ok();
  }

  Expr& out_;
  size_t dims_ = 0;
};

}  // namespace

bool GeometryTypeName(std::string_view name, std::string& type) {
  static constexpr std::array<std::string_view, 7> kTypes = {
      "Point",           "LineString",   "Polygon",           "MultiPoint",
      "MultiLineString", "MultiPolygon", "GeometryCollection"};
  for (auto t : kTypes) {
    if (name.size() != t.size()) continue;
    bool same = true;
    for (size_t i = 0; i < t.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(name[i])) ==
             std::toupper(static_cast<unsigned char>(t[i]));
    }
    if (same) {
      type = std::string(t);
      return true;
    }
  }
  return false;
}

util::Result<Expr> GeometryLiteral(const Geometry& geometry) {
  Expr out;
  out.kind = Expr::Kind::kGeometry;
  out.type = Type::kGeometry;
  Writer writer(out);
  if (auto st = writer.Write(geometry, 0); !st) return std::move(st).error();
  return out;
}

// The whole text must be consumed, so "1x" fails, and "1e999" fails as out of range. from_chars
// also reads "inf" and "nan", which isfinite turns down; it takes no leading '+' or space.
bool FiniteNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace geodock::feature::cql2
