// cql2-text: a tokenizer and a recursive descent over the grammar's boolean expressions,
// predicates, scalar literals and well-known text geometries.
#include <cctype>

#include "feature/cql2.hpp"
#include "feature/cql2_geometry.hpp"

namespace geodock::feature::cql2 {
namespace {

// The offset is the byte where the token starts, which is what error messages report. A number's
// text has lost a leading '+', and the end token has no text.
struct Token {
  enum class Kind { kEnd, kWord, kQuotedName, kString, kNumber, kPunct };
  Kind kind = Kind::kEnd;
  std::string text;  // a string's value unescaped; a word as written
  size_t offset = 0;
};

// Dots and colons make "a.b" or "ns:name" one word, and bytes from 0x80 up let names in UTF-8 go
// unquoted. Digits count here, but Next tries numbers first, so a word cannot start with one.
bool WordByte(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '.' || c == ':' || c >= 0x80;
}

// Case is folded in the first argument alone, so the second must be given in capitals: "and"
// matches "AND", but nothing matches "and" as the second.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Works with one token of lookahead. Each grammar method expects token_ to be the first token of
// its part and, on success, leaves it on the first token after that part. Precedence comes from
// the call order: Or calls And, And calls Not, and Not goes on to a comparison. The position and
// the node count are shared by the whole parse, so a Parser is used for one filter.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The first Next loads the token the grammar methods look at. The end check is what refuses
  // leftovers such as the b in "a = 1 b".
  util::Result<Expr> Parse() {
    if (auto st = Next(); !st) return std::move(st).error();
    auto expr = Or(0);
    if (!expr) return expr;
    if (token_.kind != Token::Kind::kEnd) return Fail("expected the end of the filter");
    return expr;
  }

 private:
  util::Error Fail(const std::string& what) const {
    return util::Error("invalid filter: at offset " + std::to_string(token_.offset) + ": " + what);
  }

  // Reads the next token into token_.
  util::Status Next() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    // Starts from a fresh token because quoted text is appended byte by byte and would otherwise
    // follow the previous token's text. At the end of the input this fresh token, of kind kEnd, is
    // the result.
    token_ = Token{};
    token_.offset = pos_;
    if (pos_ == text_.size()) return util::Ok();
    const char c = text_[pos_];
    // Single quotes give a string and double quotes a name. In 'it''s' the first of the doubled
    // quotes adds one quote and steps onto the second, and the loop's own step moves past it, so
    // the value is it's.
    if (c == '\'' || c == '"') {
      token_.kind = c == '\'' ? Token::Kind::kString : Token::Kind::kQuotedName;
      for (++pos_;; ++pos_) {
        if (pos_ == text_.size()) return Fail("text not closed");
        if (text_[pos_] == c) {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
            token_.text += c;  // a doubled quote stands for itself
            ++pos_;
            continue;
          }
          ++pos_;
          return util::Ok();
        }
        token_.text += text_[pos_];
      }
    }
    auto digit = [&](size_t i) {
      return i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i]));
    };
    // A sign belongs to a number only when a digit follows directly. There is no arithmetic in the
    // grammar, so "a -5" is a name and then the number -5.
    if (digit(pos_) || ((c == '-' || c == '+') && digit(pos_ + 1))) {
      token_.kind = Token::Kind::kNumber;
      // The plus is left out of the text because FiniteNumber does not accept one: "+5" is kept as
      // "5", while "-5" keeps its sign.
      size_t start = c == '+' ? pos_ + 1 : pos_;
      ++pos_;
      while (digit(pos_)) ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digit(pos_)) return Fail("digits expected after the decimal point");
        while (digit(pos_)) ++pos_;
      }
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit(pos_)) return Fail("digits expected in the exponent");
        while (digit(pos_)) ++pos_;
      }
      token_.text = std::string(text_.substr(start, pos_ - start));
      double v = 0;
      // The syntax has been scanned by now, so what fails here is a size such as 1e999. From here
      // on each number token is known to be finite.
      if (!FiniteNumber(token_.text, v)) return Fail("number out of range");
      return util::Ok();
    }
    if (WordByte(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) {
      token_.kind = Token::Kind::kWord;
      while (pos_ < text_.size() && WordByte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      token_.text = std::string(text_.substr(token_.offset, pos_ - token_.offset));
      return util::Ok();
    }
    token_.kind = Token::Kind::kPunct;
    // The pairs are tried before single characters, or "<=" would split into "<" and "=". "!=" is
    // stored as "<>", so Comparison needs to know one spelling.
    for (std::string_view two : {"<>", "<=", ">=", "!="}) {
      if (text_.substr(pos_, 2) == two) {
        token_.text = std::string(two == "!=" ? "<>" : two);
        pos_ += 2;
        return util::Ok();
      }
    }
    if (std::string_view("(),=<>").find(c) == std::string_view::npos) {
      return Fail("unexpected character");
    }
    token_.text = std::string(1, c);
    ++pos_;
    return util::Ok();
  }

  bool IsWord(std::string_view upper) const {
    return token_.kind == Token::Kind::kWord && SameWord(token_.text, upper);
  }
  bool IsPunct(std::string_view p) const {
    return token_.kind == Token::Kind::kPunct && token_.text == p;
  }

  // Checks the current token and moves past it. On a mismatch nothing is consumed, and the error
  // points at the token found.
  util::Status Expect(std::string_view punct) {
    if (!IsPunct(punct)) return Fail("expected '" + std::string(punct) + "'");
    return Next();
  }

  // Counts entries into grammar rules, not nodes of the finished tree: "a = 1" enters Or, And, Not
  // and two scalars, which makes five. A pair of parentheses costs three levels of depth, as it
  // leads through Or and And back to Not.
  util::Status Enter(size_t depth) {
    if (depth > kMaxDepth) return Fail("nested too deep");
    if (++nodes_ > kMaxNodes) return Fail("too many terms");
    return util::Ok();
  }

  static Expr Predicate(Op op, std::vector<Expr> args) {
    Expr e;
    e.kind = Expr::Kind::kPredicate;
    e.op = op;
    e.args = std::move(args);
    return e;
  }

  // OR of ANDs of NOTs of primaries.
  util::Result<Expr> Or(size_t depth) { return Chain(depth, "OR", Op::kOr); }
  util::Result<Expr> And(size_t depth) { return Chain(depth, "AND", Op::kAnd); }

  // Reads one or more terms joined by the word. On the second and later rounds the current token
  // is the word itself, so it is skipped before the next term is read.
  util::Result<Expr> Chain(size_t depth, std::string_view word, Op op) {
    if (auto st = Enter(depth); !st) return std::move(st).error();
    std::vector<Expr> terms;
    do {
      if (!terms.empty()) {
        if (auto st = Next(); !st) return std::move(st).error();
      }
      auto term = op == Op::kOr ? And(depth + 1) : Not(depth + 1);
      if (!term) return term;
      terms.push_back(std::move(*term));
    } while (IsWord(word));
    // A single term is passed up as it is, so "a = 1" gains no AND or OR around it. "x OR y OR z"
    // becomes one predicate with three args, not a nested pair.
    if (terms.size() == 1) return std::move(terms.front());
    return Predicate(op, std::move(terms));
  }

  // NOT calls itself, so it may be repeated, and it binds tighter than AND: "NOT a = 1 AND b = 2"
  // negates the first comparison alone. Parentheses hold a boolean expression, not an operand, so
  // "(a) = 1" is refused.
  util::Result<Expr> Not(size_t depth) {
    if (auto st = Enter(depth); !st) return std::move(st).error();
    if (IsWord("NOT")) {
      if (auto st = Next(); !st) return std::move(st).error();
      auto inner = Not(depth + 1);
      if (!inner) return inner;
      return Predicate(Op::kNot, {std::move(*inner)});
    }
    if (IsPunct("(")) {
      if (auto st = Next(); !st) return std::move(st).error();
      auto inner = Or(depth + 1);
      if (!inner) return inner;
      if (auto st = Expect(")"); !st) return std::move(st).error();
      return inner;
    }
    if (IsWord("S_INTERSECTS")) return Intersects(depth);
    return Comparison(depth);
  }

  util::Result<Expr> Intersects(size_t depth) {
    if (auto st = Next(); !st) return std::move(st).error();
    if (auto st = Expect("("); !st) return std::move(st).error();
    auto a = Spatial(depth + 1);
    if (!a) return a;
    if (auto st = Expect(","); !st) return std::move(st).error();
    auto b = Spatial(depth + 1);
    if (!b) return b;
    if (auto st = Expect(")"); !st) return std::move(st).error();
    return Predicate(Op::kIntersects, {std::move(*a), std::move(*b)});
  }

  // A property, BBOX(...) or a WKT geometry.
  util::Result<Expr> Spatial(size_t depth) {
    if (auto st = Enter(depth); !st) return std::move(st).error();
    std::string type;
    if (IsWord("BBOX")) {
      if (auto st = Next(); !st) return std::move(st).error();
      if (auto st = Expect("("); !st) return std::move(st).error();
      Expr box;
      box.kind = Expr::Kind::kBBox;
      box.type = Type::kGeometry;
      for (;;) {
        if (token_.kind != Token::Kind::kNumber) return Fail("expected a number");
        double v = 0;
        // The result can be ignored, since Next refuses a number token that does not pass this
        // same test.
        FiniteNumber(token_.text, v);
        box.coords.push_back(v);
        if (auto st = Next(); !st) return std::move(st).error();
        if (!IsPunct(",")) break;
        if (auto st = Next(); !st) return std::move(st).error();
      }
      // Counted while the token after the last number is still current, so the error points to the
      // end of the list.
      if (box.coords.size() != 4 && box.coords.size() != 6) {
        return Fail("BBOX takes four or six numbers");
      }
      if (auto st = Expect(")"); !st) return std::move(st).error();
      return box;
    }
    // A bare word that names a geometry type always starts a geometry here. A property called
    // point has to be written in double quotes, which makes it a different kind of token.
    if (token_.kind == Token::Kind::kWord && GeometryTypeName(token_.text, type)) {
      auto geometry = WKT(0);
      if (!geometry) return std::move(geometry).error();
      return GeometryLiteral(*geometry);
    }
    return Scalar(depth);
  }

  // A WKT geometry whose type word is the current token.
  util::Result<Geometry> WKT(int depth) {
    Geometry g;
    // The test also sets g.type to the GeoJSON spelling, and the comparisons with "Point" and the
    // like below rely on that.
    if (depth > 8 || token_.kind != Token::Kind::kWord || !GeometryTypeName(token_.text, g.type)) {
      return Fail("expected a geometry");
    }
    if (auto st = Next(); !st) return std::move(st).error();
    // The Z is read and dropped. The dimension follows from how many numbers the positions have.
    if (IsWord("Z")) {
      if (auto st = Next(); !st) return std::move(st).error();
    }
    if (IsWord("EMPTY")) {
      g.empty = true;
      if (auto st = Next(); !st) return std::move(st).error();
      return g;
    }
    if (g.type == "GeometryCollection") {
      if (auto st = Expect("("); !st) return std::move(st).error();
      for (;;) {
        auto member = WKT(depth + 1);
        if (!member) return member;
        g.members.push_back(std::move(*member));
        if (!IsPunct(",")) break;
        if (auto st = Next(); !st) return std::move(st).error();
      }
      if (auto st = Expect(")"); !st) return std::move(st).error();
      return g;
    }
    // CoordList takes lists of any shape up to its depth limit, whatever the type. LINESTRING((1
    // 2,3 4)) gets through here, and GeometryLiteral refuses it.
    auto coords = CoordList(0);
    if (!coords) return std::move(coords).error();
    g.coords = std::move(*coords);
    if (g.type == "Point") {
      // POINT(1 2) is read as a list with one position, but the writer wants the position itself,
      // so the list around it is taken off.
      if (g.coords.items.size() != 1) return Fail("a point has one position");
      // Goes through a local because the source lies inside g.coords, whose items the assignment
      // replaces.
      Coords only = std::move(g.coords.items.front());
      g.coords = std::move(only);
    } else if (g.type == "MultiPoint") {
      for (auto& item : g.coords.items) {  // MULTIPOINT((1 2),(3 4)) as MULTIPOINT(1 2,3 4)
        if (item.position.empty() && item.items.size() == 1) {
          Coords only = std::move(item.items.front());
          item = std::move(only);
        }
      }
    }
    return g;
  }

  // "(" then positions ("x y [z]") or nested lists, separated by commas, then ")".
  util::Result<Coords> CoordList(int depth) {
    if (depth > 4) return Fail("coordinates nested too deep");
    if (auto st = Expect("("); !st) return std::move(st).error();
    Coords list;
    for (;;) {
      // Counts each position and each nested list on the counter that Enter uses, against a limit
      // four times as high.
      if (++nodes_ > kMaxNodes * 4) return Fail("too many coordinates");
      Coords item;
      if (IsPunct("(")) {
        auto inner = CoordList(depth + 1);
        if (!inner) return inner;
        item = std::move(*inner);
      } else {
        // Numbers are separated by space alone, so the position ends at the first token that is no
        // number. An item without numbers, as in "(,1 2)", ends up with size 0 and fails the check
        // below.
        while (token_.kind == Token::Kind::kNumber) {
          item.position.push_back(token_.text);
          if (auto st = Next(); !st) return std::move(st).error();
        }
        if (item.position.size() < 2 || item.position.size() > 3) {
          return Fail("a position has two or three numbers");
        }
      }
      list.items.push_back(std::move(item));
      if (!IsPunct(",")) break;
      if (auto st = Next(); !st) return std::move(st).error();
    }
    if (auto st = Expect(")"); !st) return std::move(st).error();
    return list;
  }

  // Reads the left operand and lets the next token choose the form. An operator is required, so a
  // boolean property cannot stand alone: "active" fails, and "active = TRUE" is accepted.
  util::Result<Expr> Comparison(size_t depth) {
    auto left = Scalar(depth + 1);
    if (!left) return left;
    // With the parentheses and the comma ruled out, the punctuation left is just the six operators
    // in the table, so the loop always finds a match and the starting value of op is never the
    // answer by default.
    if (token_.kind == Token::Kind::kPunct && token_.text != "(" && token_.text != ")" &&
        token_.text != ",") {
      static const std::pair<std::string_view, Op> kOps[] = {{"=", Op::kEq}, {"<>", Op::kNe},
                                                             {"<", Op::kLt}, {"<=", Op::kLe},
                                                             {">", Op::kGt}, {">=", Op::kGe}};
      Op op = Op::kEq;
      for (auto [text, o] : kOps) {
        if (token_.text == text) op = o;
      }
      if (auto st = Next(); !st) return std::move(st).error();
      auto right = Scalar(depth + 1);
      if (!right) return right;
      return Predicate(op, {std::move(*left), std::move(*right)});
    }
    if (IsWord("IS")) {
      if (auto st = Next(); !st) return std::move(st).error();
      bool negated = IsWord("NOT");
      if (negated) {
        if (auto st = Next(); !st) return std::move(st).error();
      }
      if (!IsWord("NULL")) return Fail("expected NULL");
      if (auto st = Next(); !st) return std::move(st).error();
      Expr is_null = Predicate(Op::kIsNull, {std::move(*left)});
      // IS NOT NULL has no operator of its own and becomes a NOT around the null test.
      return negated ? Predicate(Op::kNot, {std::move(is_null)}) : is_null;
    }
    // A NOT in this place negates the whole predicate that follows: "a NOT IN (1, 2)" becomes NOT
    // over IN with the args a, 1 and 2.
    bool negated = IsWord("NOT");
    if (negated) {
      if (auto st = Next(); !st) return std::move(st).error();
    }
    // Begins as the failure, so when none of the three words matches, this error is returned with
    // the offset of the token that should have been one.
    util::Result<Expr> predicate = Fail("expected an operator");
    if (IsWord("LIKE")) {
      if (auto st = Next(); !st) return std::move(st).error();
      auto pattern = Scalar(depth + 1);
      if (!pattern) return pattern;
      predicate = Predicate(Op::kLike, {std::move(*left), std::move(*pattern)});
    } else if (IsWord("BETWEEN")) {
      if (auto st = Next(); !st) return std::move(st).error();
      auto low = Scalar(depth + 1);
      if (!low) return low;
      // This AND is consumed here, before Chain can take it for a conjunction. In "a BETWEEN 1 AND
      // 5 AND b = 2" the bounds are scalars and stop at the word, so the second AND reaches Chain.
      if (!IsWord("AND")) return Fail("expected AND");
      if (auto st = Next(); !st) return std::move(st).error();
      auto high = Scalar(depth + 1);
      if (!high) return high;
      predicate = Predicate(Op::kBetween, {std::move(*left), std::move(*low), std::move(*high)});
    } else if (IsWord("IN")) {
      if (auto st = Next(); !st) return std::move(st).error();
      if (auto st = Expect("("); !st) return std::move(st).error();
      // The operand comes first and the values follow it in the same list. At least one value is
      // needed, as Scalar fails on the closing parenthesis of "IN ()".
      std::vector<Expr> args{std::move(*left)};
      for (;;) {
        auto item = Scalar(depth + 1);
        if (!item) return item;
        args.push_back(std::move(*item));
        if (!IsPunct(",")) break;
        if (auto st = Next(); !st) return std::move(st).error();
      }
      if (auto st = Expect(")"); !st) return std::move(st).error();
      predicate = Predicate(Op::kIn, std::move(args));
    }
    if (!predicate) return predicate;
    return negated ? Predicate(Op::kNot, {std::move(*predicate)}) : std::move(*predicate);
  }

  // A property name, a string, number or boolean, TIMESTAMP('...') or DATE('...').
  util::Result<Expr> Scalar(size_t depth) {
    if (auto st = Enter(depth); !st) return std::move(st).error();
    Expr e;
    e.kind = Expr::Kind::kLiteral;
    // Taken before any branch looks at the token, so most branches have just a kind or type to
    // set. The Next at the end then consumes the last token of whichever form was read.
    e.text = token_.text;
    if (token_.kind == Token::Kind::kString) {
      e.type = Type::kString;
    } else if (token_.kind == Token::Kind::kNumber) {
      e.type = Type::kNumber;
    } else if (token_.kind == Token::Kind::kQuotedName) {
      e.kind = Expr::Kind::kProperty;
    } else if (IsWord("TRUE") || IsWord("FALSE")) {
      // The text is normalized to lower case, matching what the JSON walker stores for a boolean.
      e.type = Type::kBoolean;
      e.text = IsWord("TRUE") ? "true" : "false";
    } else if (IsWord("TIMESTAMP") || IsWord("DATE")) {
      if (auto st = Next(); !st) return std::move(st).error();
      if (auto st = Expect("("); !st) return std::move(st).error();
      if (token_.kind != Token::Kind::kString) return Fail("expected a quoted instant");
      e.text = token_.text;
      e.type = Type::kString;
      if (auto st = Next(); !st) return std::move(st).error();
      // Expect would be wrong here, because it moves on as well: the Next shared by all branches
      // consumes the parenthesis, and a second step would lose the token after it.
      if (!IsPunct(")")) return Fail("expected ')'");
    } else if (token_.kind == Token::Kind::kWord) {
      // These words cannot be bare property names, which turns a missing operand, as in "a = AND",
      // into a clear error. In double quotes they are accepted, since that branch comes earlier.
      static constexpr std::string_view kReserved[] = {"AND", "OR", "NOT",  "LIKE", "BETWEEN",
                                                       "IN",  "IS", "NULL", "BBOX", "S_INTERSECTS"};
      for (auto word : kReserved) {
        if (IsWord(word)) return Fail("expected a value, found " + std::string(word));
      }
      e.kind = Expr::Kind::kProperty;
    } else {
      return Fail("expected a value");
    }
    if (auto st = Next(); !st) return std::move(st).error();
    return e;
  }

  // A view, not a copy: the filter text has to outlive the parser. pos_ is the first byte after
  // the current token.
  std::string_view text_;
  size_t pos_ = 0;
  size_t nodes_ = 0;
  Token token_;
};

}  // namespace

util::Result<Expr> ParseText(std::string_view text) { return Parser(text).Parse(); }

}  // namespace geodock::feature::cql2
