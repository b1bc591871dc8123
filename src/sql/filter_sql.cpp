/*
 * Turns a filter expression tree into one SQL condition by recursion: Write chooses the form for a
 * node's kind, and Predicate writes the operators and calls Write again for their operands.
 * Literal values go to the caller's parameter vector and leave only placeholders in the text.
 * Geometry literals are also wrapped in a transform to the layer's SRID.
 */
#include "sql/filter_sql.hpp"

#include <fmt/format.h>

#include "sql/identifiers.hpp"

namespace geodock::sql {
namespace {

using feature::cql2::Expr;
using feature::cql2::Op;
using feature::cql2::Type;

class Writer {
 public:
  Writer(std::string_view layer, const Crs& crs, std::vector<std::optional<std::string>>& params)
      : layer_(layer), crs_(crs), params_(params) {}

  std::string Write(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::kProperty:
        return Property(e);
      case Expr::Kind::kLiteral:
        // The cast fixes the parameter's type instead of leaving the database to infer it: a
        // number that is the first parameter becomes $1::numeric.
        return Param(e.text) + (e.type == Type::kNumber    ? "::numeric"
                                : e.type == Type::kBoolean ? "::boolean"
                                                           : "::text");
      case Expr::Kind::kGeometry: {
        std::string g = fmt::format("ST_GeomFromText({}::text, {})", Param(e.text), crs_.srid);
        // The text is parsed in the order it was written, so northing-first coordinates are
        // swapped to x, y before ST_Transform, which expects that order.
        return InLayerSRID(crs_.northing_first ? "ST_FlipCoordinates(" + g + ")" : g);
      }
      case Expr::Kind::kBBox: {
        // Four coordinates give hi = 2, so the maxima are coords[2] and coords[3]; six give hi =
        // 3, so they are coords[3] and coords[4] and the heights are skipped.
        const size_t hi = e.coords.size() / 2;  // index of max x
        double x0 = e.coords[0], y0 = e.coords[1], x1 = e.coords[hi], y1 = e.coords[hi + 1];
        if (crs_.northing_first) {
          std::swap(x0, y0);
          std::swap(x1, y1);
        }
        // C++ leaves the order of these Param calls open, but each returned placeholder belongs to
        // its own value, so any numbering is right.
        return InLayerSRID(
            fmt::format("ST_MakeEnvelope({}::float8, {}::float8, {}::float8, {}::float8, {})",
                        Param(fmt::format("{}", x0)), Param(fmt::format("{}", y0)),
                        Param(fmt::format("{}", x1)), Param(fmt::format("{}", y1)), crs_.srid));
      }
      case Expr::Kind::kPredicate:
        return Predicate(e);
    }
    return "NULL";
  }

 private:
  std::string Predicate(const Expr& e) {
    static constexpr const char* kCompare[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (e.op) {
      case Op::kAnd:
      case Op::kOr: {
        std::string out = "(";
        for (size_t i = 0; i < e.args.size(); ++i) {
          if (i) out += e.op == Op::kAnd ? " AND " : " OR ";
          out += Write(e.args[i]);
        }
        return out + ")";
      }
      case Op::kNot:
        return "(NOT " + Write(e.args[0]) + ")";
      case Op::kLike:
        return "(" + Write(e.args[0]) + " LIKE " + Write(e.args[1]) + ")";
      case Op::kBetween:
        return "(" + Write(e.args[0]) + " BETWEEN " + Write(e.args[1]) + " AND " +
               Write(e.args[2]) + ")";
      case Op::kIn: {
        std::string out = "(" + Write(e.args[0]) + " IN (";
        for (size_t i = 1; i < e.args.size(); ++i) {
          if (i > 1) out += ", ";
          out += Write(e.args[i]);
        }
        return out + "))";
      }
      case Op::kIsNull:
        return "(" + Write(e.args[0]) + " IS NULL)";
      case Op::kIntersects:
        return "ST_Intersects(" + Write(e.args[0]) + ", " + Write(e.args[1]) + ")";
      default:
        // The operator's value less 3 indexes kCompare, so the comparisons must be numbered 3 to 8
        // in that table's order: 5 gives "<". An Op without a case of its own also lands here.
        return "(" + Write(e.args[0]) + " " + kCompare[static_cast<int>(e.op) - 3] + " " +
               Write(e.args[1]) + ")";
    }
  }

  // A column of row `s`; one of another type is compared by its text.
  std::string Property(const Expr& e) {
    std::string column = "s." + QI(e.text);
    return e.type == Type::kOther ? column + "::text" : column;
  }

  // A literal geometry transformed into the layer's SRID, read once from any of its rows, so
  // the spatial index can serve the condition.
  std::string InLayerSRID(const std::string& geometry) {
    // In an empty layer the subquery yields NULL, and so does the transform.
    return "ST_Transform(" + geometry + ", (SELECT ST_SRID(geom) FROM public." + QI(layer_) +
           " LIMIT 1))";
  }

  std::string Param(std::string value) {
    // Appending comes first because placeholders count from 1: with two values already held, this
    // one is $3.
    params_.emplace_back(std::move(value));
    return "$" + std::to_string(params_.size());
  }

  std::string_view layer_;
  const Crs& crs_;
  std::vector<std::optional<std::string>>& params_;
};

}  // namespace

std::string FilterSQL(const feature::cql2::Expr& filter, std::string_view layer,
                      const Crs& literal_crs, std::vector<std::optional<std::string>>& params) {
  return Writer(layer, literal_crs, params).Write(filter);
}

}  // namespace geodock::sql
