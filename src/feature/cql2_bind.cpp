// The check of a parsed filter against a layer's queryables, and the equalities of plain query
// parameters.
#include <algorithm>

#include "feature/cql2.hpp"
#include "feature/cql2_geometry.hpp"
#include "util/utf8.hpp"

namespace geodock::feature::cql2 {
namespace {

// Shared by the checks reached from Bind, so their messages all carry the same prefix; Equality
// builds its own with the parameter's name instead.
util::Error Invalid(const std::string& why) { return util::Error("invalid filter: " + why); }

const char* OpName(Op op) {
  switch (op) {
    case Op::kAnd:
      return "AND";
    case Op::kOr:
      return "OR";
    case Op::kNot:
      return "NOT";
    case Op::kEq:
      return "=";
    case Op::kNe:
      return "<>";
    case Op::kLt:
      return "<";
    case Op::kLe:
      return "<=";
    case Op::kGt:
      return ">";
    case Op::kGe:
      return ">=";
    case Op::kLike:
      return "LIKE";
    case Op::kBetween:
      return "BETWEEN";
    case Op::kIn:
      return "IN";
    case Op::kIsNull:
      return "IS NULL";
    case Op::kIntersects:
      return "S_INTERSECTS";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "?";
}

// The type a value is compared as: columns of other types by their text.
Type Compared(Type t) { return t == Type::kOther ? Type::kString : t; }

// Relies on property types being filled in already: an unbound property is still kUnknown and
// fails here, as do jsonb and geometry columns. A kOther column passes because Compared turns it
// into kString.
bool Scalar(const Expr& e) {
  return (e.kind == Expr::Kind::kProperty || e.kind == Expr::Kind::kLiteral) &&
         (Compared(e.type) == Type::kString || e.type == Type::kNumber || e.type == Type::kBoolean);
}

bool Spatial(const Expr& e) { return e.type == Type::kGeometry && e.kind != Expr::Kind::kLiteral; }

// True for text the database can hold: valid UTF-8 without zero bytes.
bool StorableText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    util::Rune r = util::DecodeRune(text, i);
    // Both halves of the second test are needed: U+FFFD properly written in the text decodes to
    // the same code point but takes three bytes, so only a length of 1 marks a broken byte.
    if (r.cp == 0 || (r.cp == util::kInvalidRune && r.len == 1)) return false;
    i += r.len;
  }
  return true;
}

// A LIKE pattern: a backslash makes the character after it stand for itself, so it cannot end one.
util::Status CheckPattern(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && ++i == pattern.size()) {
      return Invalid("a LIKE pattern cannot end with \"\\\"");
    }
  }
  return util::Ok();
}

// Walks the tree depth first and writes column types into it in place, so a failure can leave the
// tree partly bound. It keeps a reference to the queryables, which must outlive it.
class Binder {
 public:
  explicit Binder(const std::vector<Queryable>& queryables) : queryables_(queryables) {}

  util::Status Bind(Expr& e) {
    if (e.kind == Expr::Kind::kProperty) {
      // Names match byte for byte, so case counts.
      auto it = std::find_if(queryables_.begin(), queryables_.end(),
                             [&](const Queryable& q) { return q.name == e.text; });
      if (it == queryables_.end()) return Invalid("unknown property " + e.text);
      e.type = it->type;
      return util::Ok();
    }
    if (e.kind == Expr::Kind::kLiteral && !StorableText(e.text)) {
      return Invalid("a text that is no UTF-8 or holds a zero byte");
    }
    if (e.kind != Expr::Kind::kPredicate) return util::Ok();
    // Operands come first because the operator checks below read the types this recursion fills
    // in.
    for (auto& arg : e.args) {
      if (auto st = Bind(arg); !st) return st;
    }
    const std::string name = OpName(e.op);
    switch (e.op) {
      case Op::kAnd:
      case Op::kOr:
      case Op::kNot:
        for (const auto& arg : e.args) {
          // A bare boolean column is no condition here: active AND x = 1 is refused, while active
          // = true AND x = 1 passes.
          if (arg.kind != Expr::Kind::kPredicate) return Invalid(name + " takes conditions");
        }
        return util::Ok();
      case Op::kIsNull:
        // The property's type is not looked at, which is what lets a jsonb column through here and
        // nowhere else.
        if (e.args.size() != 1 || e.args[0].kind != Expr::Kind::kProperty) {
          return Invalid("IS NULL takes a property");
        }
        return util::Ok();
      case Op::kIntersects:
        if (e.args.size() != 2 || !Spatial(e.args[0]) || !Spatial(e.args[1])) {
          return Invalid("S_INTERSECTS takes the geometry property, geometries and BBOX");
        }
        return util::Ok();
      case Op::kLike:
        // The pattern must be a literal, since CheckPattern has to read its text now.
        if (e.args.size() != 2 || !Scalar(e.args[0]) || Compared(e.args[0].type) != Type::kString ||
            e.args[1].kind != Expr::Kind::kLiteral || e.args[1].type != Type::kString) {
          return Invalid("LIKE takes text and a pattern in quotes");
        }
        return CheckPattern(e.args[1].text);
      default:  // comparisons, BETWEEN, IN: scalars of one type
        if (e.args.size() < 2) return Invalid(name + " takes two values at least");
        for (const auto& arg : e.args) {
          if (!Scalar(arg)) {
            return Invalid(name + " takes strings, numbers or booleans" +
                           (arg.kind == Expr::Kind::kProperty ? ", not " + arg.text : ""));
          }
          // Each operand is held against the first: in n IN (1, 'a') with a number column n, 1
          // fits and 'a' fails. A text column and a kOther column do compare, both counting as
          // strings.
          if (Compared(arg.type) != Compared(e.args[0].type)) {
            return Invalid(name + " compares values of different types");
          }
        }
        return util::Ok();
    }
    return util::Ok();
  }

 private:
  const std::vector<Queryable>& queryables_;
};

}  // namespace

util::Status Bind(Expr& expr, const std::vector<Queryable>& queryables) {
  if (expr.kind != Expr::Kind::kPredicate) return Invalid("the filter is no condition");
  // The root is known to be a predicate here; Binder itself would accept a lone property or
  // literal.
  return Binder(queryables).Bind(expr);
}

// Returns a tree that is already bound: the caller supplies the column's type, and no queryables
// are searched for the name.
util::Result<Expr> Equality(const std::string& name, Type type, const std::string& value) {
  Expr literal;
  literal.kind = Expr::Kind::kLiteral;
  literal.text = value;
  // For a kOther column the literal becomes kString while the property below keeps kOther, the
  // same pairing Bind accepts.
  literal.type = Compared(type);
  double d = 0;
  // The parsed number is only a test; the literal keeps the text as it was given.
  if (type == Type::kNumber && !FiniteNumber(value, d)) {
    return util::Error("invalid " + name + ": not a number");
  }
  if (type == Type::kBoolean && value != "true" && value != "false") {
    return util::Error("invalid " + name + ": neither true nor false");
  }
  if (!StorableText(value)) {
    return util::Error("invalid " + name + ": a text that is no UTF-8 or holds a zero byte");
  }
  // What remains to refuse is kJSON, kGeometry and kUnknown.
  if (type != Type::kNumber && type != Type::kBoolean && Compared(type) != Type::kString) {
    return util::Error("invalid " + name + ": this property cannot be compared");
  }
  Expr property;
  property.kind = Expr::Kind::kProperty;
  property.text = name;
  property.type = type;
  Expr eq;
  eq.kind = Expr::Kind::kPredicate;
  eq.op = Op::kEq;
  eq.args = {std::move(property), std::move(literal)};
  return eq;
}

}  // namespace geodock::feature::cql2
