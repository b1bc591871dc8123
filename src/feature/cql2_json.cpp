// cql2-json: the JSON reader decodes the text, then the decoded value is walked into the tree:
// {"op", "args"} predicates, {"property"}, literals, {"timestamp"}/{"date"}, {"bbox"} and GeoJSON
// geometries. Errors name the path to the member that does not fit ("args[1].args[0]").
#include "feature/cql2.hpp"
#include "feature/cql2_geometry.hpp"
#include "json/reader.hpp"

namespace geodock::feature::cql2 {
namespace {

using json::Value;
using Kind = Value::Kind;

// An empty path stands for the root expression, and the message then names no place.
util::Error Invalid(const std::string& path, const std::string& why) {
  return util::Error("invalid filter: " + (path.empty() ? "" : "at " + path + ": ") + why);
}

// Null covers both a value that is no map and a missing key, so callers test one pointer. A key
// that holds a JSON null still gives a pointer, and the caller's kind check turns that away. The
// pointer leads into v and lives no longer than v does.
const Value* Member(const Value& v, std::string_view key) {
  if (v.kind() != Kind::kMap) return nullptr;
  auto it = v.as_map().find(key);
  return it == v.as_map().end() ? nullptr : &it->second;
}

// Both bounds are inclusive. For "and" and "or" the upper one is the node budget of the whole
// filter, so they have no narrower limit of their own.
struct OpName {
  std::string_view name;
  Op op;
  size_t min_args, max_args;
};
// Names are matched exactly, case included. "in" counts two args, the operand and one array,
// however many values the array holds.
constexpr OpName kOps[] = {
    {"and", Op::kAnd, 2, kMaxNodes}, {"or", Op::kOr, 2, kMaxNodes},
    {"not", Op::kNot, 1, 1},         {"=", Op::kEq, 2, 2},
    {"<>", Op::kNe, 2, 2},           {"<", Op::kLt, 2, 2},
    {"<=", Op::kLe, 2, 2},           {">", Op::kGt, 2, 2},
    {">=", Op::kGe, 2, 2},           {"like", Op::kLike, 2, 2},
    {"between", Op::kBetween, 3, 3}, {"in", Op::kIn, 2, 2},
    {"isNull", Op::kIsNull, 1, 1},   {"s_intersects", Op::kIntersects, 2, 2},
};

// Walk and Object call each other down the tree, while GeoJSON and Positions read a geometry
// without making expressions. All of them share nodes_, so a Walker serves one filter.
class Walker {
 public:
  util::Result<Expr> Walk(const Value& v, const std::string& path, size_t depth) {
    // Both limits are tested before going deeper, which bounds the recursion as well as the size
    // of the tree.
    if (depth > kMaxDepth) return Invalid(path, "nested too deep");
    if (++nodes_ > kMaxNodes) return Invalid(path, "too many terms");
    Expr e;
    switch (v.kind()) {
      case Kind::kString:
        e.type = Type::kString;
        e.text = v.as_string();
        return e;
      case Kind::kNumber: {
        double d = 0;
        // The parsed value is needed for the range check alone. The tree keeps the number's text,
        // so no digits are lost to rounding.
        if (!FiniteNumber(v.as_number().text, d)) return Invalid(path, "number out of range");
        e.type = Type::kNumber;
        e.text = v.as_number().text;
        return e;
      }
      case Kind::kBool:
        e.type = Type::kBoolean;
        e.text = v.as_bool() ? "true" : "false";
        return e;
      case Kind::kMap:
        return Object(v, path, depth);
      default:
        return Invalid(path, "expected an expression");
    }
  }

 private:
  util::Result<Expr> Object(const Value& v, const std::string& path, size_t depth) {
    Expr e;
    // The keys are tried in a fixed order, and the first one present decides: an object with both
    // "op" and "property" is read as a predicate.
    if (const Value* op = Member(v, "op")) {
      const Value* args = Member(v, "args");
      if (op->kind() != Kind::kString) return Invalid(path, "op is no string");
      if (!args || args->kind() != Kind::kList) return Invalid(path, "args must be an array");
      const OpName* found = nullptr;
      for (const auto& o : kOps) {
        if (o.name == op->as_string()) found = &o;
      }
      if (!found) return Invalid(path, "unknown op " + op->as_string());
      const auto& list = args->as_list();
      if (list.size() < found->min_args || list.size() > found->max_args) {
        return Invalid(path, "wrong number of args for " + op->as_string());
      }
      e.kind = Expr::Kind::kPredicate;
      e.op = found->op;
      for (size_t i = 0; i < list.size(); ++i) {
        // For i = 0 the root gives "args[0]", and a parent at "args[1]" gives "args[1].args[0]".
        const std::string at = path + (path.empty() ? "" : ".") + "args[" + std::to_string(i) + "]";
        // The array is flattened into the predicate: args of [{"property":"a"}, [1, 2]] become the
        // three args a, 1 and 2. The first is the operand and the rest are the values, the same
        // layout the text parser builds.
        if (found->op == Op::kIn && i == 1) {  // the list of values
          if (list[i].kind() != Kind::kList || list[i].as_list().empty()) {
            return Invalid(at, "in takes a non-empty array of values");
          }
          for (size_t k = 0; k < list[i].as_list().size(); ++k) {
            auto item = Walk(list[i].as_list()[k], at + "[" + std::to_string(k) + "]", depth + 1);
            if (!item) return item;
            e.args.push_back(std::move(*item));
          }
          continue;
        }
        auto arg = Walk(list[i], at, depth + 1);
        if (!arg) return arg;
        e.args.push_back(std::move(*arg));
      }
      return e;
    }
    if (const Value* name = Member(v, "property")) {
      if (name->kind() != Kind::kString) return Invalid(path, "property is no string");
      e.kind = Expr::Kind::kProperty;
      e.text = name->as_string();
      return e;
    }
    // Either key yields a plain string literal. Which key it was is not kept, and the text is not
    // checked as an instant here.
    for (std::string_view key : {"timestamp", "date"}) {
      if (const Value* t = Member(v, key)) {
        if (t->kind() != Kind::kString) return Invalid(path, std::string(key) + " is no string");
        e.type = Type::kString;
        e.text = t->as_string();
        return e;
      }
    }
    if (const Value* box = Member(v, "bbox")) {
      if (box->kind() != Kind::kList) return Invalid(path, "bbox is no array");
      e.kind = Expr::Kind::kBBox;
      e.type = Type::kGeometry;
      // Unlike a geometry literal, a box keeps all its numbers in the order given, six of them
      // when it has a third dimension.
      for (const auto& n : box->as_list()) {
        double d = 0;
        if (n.kind() != Kind::kNumber || !FiniteNumber(n.as_number().text, d)) {
          return Invalid(path, "bbox holds a value that is no finite number");
        }
        e.coords.push_back(d);
      }
      if (e.coords.size() != 4 && e.coords.size() != 6) {
        return Invalid(path, "bbox takes four or six numbers");
      }
      return e;
    }
    // Reading and checking are split: GeoJSON builds the nested form and GeometryLiteral tests it
    // against the type. Errors from the second step therefore carry no path.
    if (Member(v, "type")) {
      auto g = GeoJSON(v, path, 0);
      if (!g) return std::move(g).error();
      return GeometryLiteral(*g);
    }
    return Invalid(path, "expected an expression");
  }

  util::Result<Geometry> GeoJSON(const Value& v, const std::string& path, int depth) {
    Geometry g;
    const Value* type = Member(v, "type");
    // GeometryTypeName takes any case, so the comparison after it is what holds GeoJSON to its
    // exact spelling: "POINT" sets g.type to "Point" and is then refused. The order matters, as
    // the call fills g.type and type must be non-null before it is read.
    if (depth > 8 || !type || type->kind() != Kind::kString ||
        !GeometryTypeName(type->as_string(), g.type) || g.type != type->as_string()) {
      return Invalid(path, "expected a GeoJSON geometry");
    }
    if (g.type == "GeometryCollection") {
      const Value* members = Member(v, "geometries");
      if (!members || members->kind() != Kind::kList) return Invalid(path, "geometries missing");
      for (const auto& m : members->as_list()) {
        auto member = GeoJSON(m, path, depth + 1);
        if (!member) return member;
        g.members.push_back(std::move(*member));
      }
      return g;
    }
    const Value* coords = Member(v, "coordinates");
    if (!coords) return Invalid(path, "coordinates missing");
    auto c = Positions(*coords, path, 0);
    if (!c) return std::move(c).error();
    g.coords = std::move(*c);
    // "coordinates": [] means an empty geometry. [[]] has one item and is not empty in this sense;
    // the writer refuses it later.
    if (g.coords.position.empty() && g.coords.items.empty()) g.empty = true;
    return g;
  }

  util::Result<Coords> Positions(const Value& v, const std::string& path, int depth) {
    // MultiPolygon, the deepest type, has its positions at depth 3, so the limit leaves one level
    // to spare. Whether the depth fits the type is left to the writer.
    if (depth > 4 || v.kind() != Kind::kList) return Invalid(path, "malformed coordinates");
    if (++nodes_ > kMaxNodes * 4) return Invalid(path, "too many coordinates");
    Coords c;
    const auto& list = v.as_list();
    // The first element decides between a position and a list. An empty array takes the second way
    // and comes back with both vectors empty.
    if (!list.empty() && list.front().kind() == Kind::kNumber) {
      for (const auto& n : list) {
        if (n.kind() != Kind::kNumber) return Invalid(path, "malformed position");
        c.position.push_back(n.as_number().text);
      }
      return c;
    }
    for (const auto& item : list) {
      auto inner = Positions(item, path, depth + 1);
      if (!inner) return inner;
      c.items.push_back(std::move(*inner));
    }
    return c;
  }

  size_t nodes_ = 0;
};

}  // namespace

util::Result<Expr> ParseJSON(std::string_view text) {
  json::Reader reader(text);
  auto value = reader.Decode();
  if (!value) return util::Error("invalid filter: " + value.error().message());
  // After one complete value the reader has to report its end. Another token, or an error other
  // than "EOF", means that something follows the expression.
  if (auto rest = reader.Next(); rest || rest.error().message() != "EOF") {
    return util::Error("invalid filter: text after the expression");
  }
  return Walker().Walk(*value, "", 0);
}

}  // namespace geodock::feature::cql2
