// Filter expressions of the /ogc item reads (CQL2): the expression tree, its two encodings
// (text and JSON) read into it, and the check of its names and types against a layer's
// columns. Pure; the ogc handlers parse and bind, sql/filter_sql writes the bound tree as SQL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace geodock::feature::cql2 {

// What a value is, for literals, and for properties once bound to a column.
enum class Type {
  kUnknown,   // a property not yet bound
  kString,    // text columns, string, timestamp and date literals
  kNumber,    // integer and floating columns, number literals
  kBoolean,   //
  kJSON,      // jsonb columns: only IS NULL applies
  kOther,     // any other column type: compared by its text form
  kGeometry,  // the geometry column, geometry and BBOX literals
};

enum class Op {
  kAnd,
  kOr,
  kNot,  // args: predicates (NOT: one)
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,          // args: two scalars
  kLike,        // args: scalar, pattern
  kBetween,     // args: scalar, low, high
  kIn,          // args: scalar, then the list
  kIsNull,      // args: one property
  kIntersects,  // args: two spatial values
};

struct Expr {
  enum class Kind { kPredicate, kProperty, kLiteral, kGeometry, kBBox };
  Kind kind = Kind::kLiteral;
  Op op = Op::kAnd;  // kPredicate
  Type type = Type::kUnknown;
  // kProperty: the name; kLiteral: the value's text (a number as written, a boolean as
  // "true"/"false"); kGeometry: well-known text as this module writes it.
  std::string text;
  std::vector<double> coords;  // kGeometry: x, y of every position; kBBox: its 4 or 6 numbers
  std::vector<Expr> args;      // kPredicate
};

// The most nesting and the most nodes an expression may have: a filter comes from outside.
inline constexpr size_t kMaxDepth = 64;
inline constexpr size_t kMaxNodes = 4096;

// Reads cql2-text. Fails with "invalid filter: ..." naming the offset (0-based byte) where the
// text stops making sense, or the bound that was exceeded.
util::Result<Expr> ParseText(std::string_view text);

// Reads cql2-json. Fails like ParseText (a JSON syntax error names its offset too).
util::Result<Expr> ParseJSON(std::string_view text);

// A queryable column of a layer and the type it is compared as.
struct Queryable {
  std::string name;
  Type type = Type::kOther;
};

// Checks `expr` against the layer's queryables: every property is one of them (its type is
// filled in) and every operator has operands of types it can compare. Fails with
// "invalid filter: ..." naming the first property or operator that does not fit.
util::Status Bind(Expr& expr, const std::vector<Queryable>& queryables);

// The equality `name = value` of a plain query parameter on a queryable of `type`: a number
// column takes a number, a boolean one true or false. Fails with "invalid <name>: ...".
util::Result<Expr> Equality(const std::string& name, Type type, const std::string& value);

}  // namespace geodock::feature::cql2
