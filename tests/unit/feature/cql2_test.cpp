// Filter expressions: both encodings read into the same tree, errors say where, the bounds hold,
// and binding checks names and types against a layer's queryables.
#include "feature/cql2.hpp"

#include <gtest/gtest.h>

namespace geodock::feature::cql2 {
namespace {

// The tree as a short prefix form: (op args...), properties bare, literals as type:text.
std::string Show(const Expr& e) {
  static const char* kOps[] = {"and", "or", "not",  "=",       "<>", "<",      ">=",
                               ">",   ">=", "like", "between", "in", "isnull", "intersects"};
  // Indexed by the numeric value of the literal's type, so the entries must follow the order of
  // the enum; a type added there needs its letter at the same place here.
  static const char* kTypes[] = {"?", "s", "n", "b", "j", "o", "g"};
  switch (e.kind) {
    case Expr::Kind::kProperty:
      // Printed without a type prefix, which keeps a property apart from a text of the same
      // spelling: a is the property, s:a the string 'a'.
      return e.text;
    case Expr::Kind::kLiteral:
      return std::string(kTypes[static_cast<int>(e.type)]) + ":" + e.text;
    case Expr::Kind::kGeometry:
      return e.text;
    case Expr::Kind::kBBox: {
      std::string out = "BBOX";
      // The cast drops fractions, so -0.5 would show as 0. Boxes in the cases therefore use whole
      // numbers.
      for (double v : e.coords) out += " " + std::to_string(static_cast<int>(v));
      return out;
    }
    case Expr::Kind::kPredicate: {
      std::string out = std::string("(") + kOps[static_cast<int>(e.op)];
      // Operands are shown in order by recursion, so nesting and the order of arguments both count
      // in a comparison.
      for (const auto& a : e.args) out += " " + Show(a);
      return out + ")";
    }
  }
  return "";
}

// Each row gives one filter in both encodings and the single tree they must share. AND binds
// tighter than OR, and a run of ANDs becomes one node with three operands, not a nested pair. NOT
// LIKE and IS NOT NULL become a "not" around the plain operator. Numbers keep their spelling
// (-2.5e3), a timestamp becomes a string, and geometries come out in one normal form: upper case,
// no Z, and MULTIPOINT((1 2), (3 4)) without its inner brackets.
TEST(Cql2Test, TextAndJSONReadToTheSameTree) {
  struct Case {
    std::string text, json, tree;
  } cases[] = {
      {"a = 1", R"({"op":"=","args":[{"property":"a"},1]})", "(= a n:1)"},
      {"\"the name\" <> 'it''s'", R"({"op":"<>","args":[{"property":"the name"},"it's"]})",
       "(<> the name s:it's)"},
      {"a >= -2.5e3 AND b < 3 AND NOT c = TRUE",
       R"({"op":"and","args":[{"op":">=","args":[{"property":"a"},-2.5e3]},)"
       R"({"op":"<","args":[{"property":"b"},3]},)"
       R"({"op":"not","args":[{"op":"=","args":[{"property":"c"},true]}]}]})",
       "(and (>= a n:-2.5e3) (< b n:3) (not (= c b:true)))"},
      {"a = 1 OR b = 2 AND (c = 3 OR d = 4)",
       R"({"op":"or","args":[{"op":"=","args":[{"property":"a"},1]},{"op":"and","args":[)"
       R"({"op":"=","args":[{"property":"b"},2]},{"op":"or","args":[)"
       R"({"op":"=","args":[{"property":"c"},3]},{"op":"=","args":[{"property":"d"},4]}]}]}]})",
       "(or (= a n:1) (and (= b n:2) (or (= c n:3) (= d n:4))))"},
      {"name NOT LIKE 'B%'",
       R"({"op":"not","args":[{"op":"like","args":[{"property":"name"},"B%"]}]})",
       "(not (like name s:B%))"},
      {"n BETWEEN 1 AND 5", R"({"op":"between","args":[{"property":"n"},1,5]})",
       "(between n n:1 n:5)"},
      {"k IN ('x', 'y')", R"({"op":"in","args":[{"property":"k"},["x","y"]]})", "(in k s:x s:y)"},
      {"k IS NOT NULL", R"({"op":"not","args":[{"op":"isNull","args":[{"property":"k"}]}]})",
       "(not (isnull k))"},
      {"t > TIMESTAMP('2024-01-02T03:04:05Z')",
       R"({"op":">","args":[{"property":"t"},{"timestamp":"2024-01-02T03:04:05Z"}]})",
       "(> t s:2024-01-02T03:04:05Z)"},
      {"S_INTERSECTS(geom, BBOX(-10, -5, 10, 5))",
       R"({"op":"s_intersects","args":[{"property":"geom"},{"bbox":[-10,-5,10,5]}]})",
       "(intersects geom BBOX -10 -5 10 5)"},
      {"s_intersects(geom, point(1 2))",
       R"({"op":"s_intersects","args":[{"property":"geom"},{"type":"Point","coordinates":[1,2]}]})",
       "(intersects geom POINT(1 2))"},
      {"S_INTERSECTS(geom, POLYGON((0 0, 1 0, 1 1, 0 0), (0.1 0.1, 0.2 0.1, 0.2 0.2, 0.1 0.1)))",
       R"({"op":"s_intersects","args":[{"property":"geom"},{"type":"Polygon","coordinates":)"
       R"([[[0,0],[1,0],[1,1],[0,0]],[[0.1,0.1],[0.2,0.1],[0.2,0.2],[0.1,0.1]]]}]})",
       "(intersects geom POLYGON((0 0,1 0,1 1,0 0),(0.1 0.1,0.2 0.1,0.2 0.2,0.1 0.1)))"},
      {"S_INTERSECTS(geom, MULTIPOINT((1 2), (3 4)))",
       R"({"op":"s_intersects","args":[{"property":"geom"},{"type":"MultiPoint","coordinates":)"
       R"([[1,2],[3,4]]}]})",
       "(intersects geom MULTIPOINT(1 2,3 4))"},
      {"S_INTERSECTS(geom, MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0))))",
       R"({"op":"s_intersects","args":[{"property":"geom"},{"type":"MultiPolygon","coordinates":)"
       R"([[[[0,0],[1,0],[1,1],[0,0]]]]}]})",
       "(intersects geom MULTIPOLYGON(((0 0,1 0,1 1,0 0))))"},
      {"S_INTERSECTS(geom, GEOMETRYCOLLECTION(POINT Z(1 2 3), MULTILINESTRING Z((0 0 0, 1 1 1))))",
       R"({"op":"s_intersects","args":[{"property":"geom"},{"type":"GeometryCollection",)"
       R"("geometries":[{"type":"Point","coordinates":[1,2,3]},)"
       R"({"type":"MultiLineString","coordinates":[[[0,0,0],[1,1,1]]]}]}]})",
       "(intersects geom GEOMETRYCOLLECTION(POINT(1 2 3),MULTILINESTRING((0 0 0,1 1 1))))"},
  };
  for (const auto& c : cases) {
    auto text = ParseText(c.text);
    // Asserted, not expected, because the tree is dereferenced on the next line.
    ASSERT_TRUE(text.ok()) << c.text << ": " << text.error().message();
    EXPECT_EQ(Show(*text), c.tree) << c.text;
    auto json = ParseJSON(c.json);
    ASSERT_TRUE(json.ok()) << c.json << ": " << json.error().message();
    EXPECT_EQ(Show(*json), c.tree) << c.json;
  }
}

TEST(Cql2Test, ErrorsSayWhere) {
  // Offsets count from zero and point at the token that did not fit: in "a = 1 b" the b is at 6.
  // Input that ends too soon reports its length, as "a LIKE" does with 6, but an unclosed text
  // reports its opening quote. A wrong count of numbers is known only at the closing bracket,
  // hence 31 for the three-number BBOX. Errors about a finished shape, such as an open ring, carry
  // no offset.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "at offset 0: expected a value"},
      {"a = ", "at offset 4: expected a value"},
      {"a = 1 b", "at offset 6: expected the end of the filter"},
      {"(a = 1", "at offset 6: expected ')'"},
      {"a = 'open", "at offset 4: text not closed"},
      {"a ! 1", "at offset 2: unexpected character"},
      {"a LIKE", "at offset 6: expected a value"},
      {"a BETWEEN 1 OR 2", "at offset 12: expected AND"},
      {"a IS 1", "at offset 5: expected NULL"},
      {"a = 1e999", "at offset 4: number out of range"},
      {"a = AND", "at offset 4: expected a value, found AND"},
      {"S_INTERSECTS(geom, BBOX(1, 2, 3))", "at offset 31: BBOX takes four or six numbers"},
      {"S_INTERSECTS(geom, POINT(1))", "at offset 26: a position has two or three numbers"},
      {"S_INTERSECTS(geom, LINESTRING(1 1))", "a line needs two positions at least"},
      {"S_INTERSECTS(geom, POLYGON((0 0, 1 0, 1 1, 0 1)))", "a ring must end where it starts"},
      {"S_INTERSECTS(geom, LINESTRING(0 0, 1 1 1))", "positions of two and three numbers mixed"},
  };
  for (const auto& c : cases) {
    auto e = ParseText(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error().message(), "invalid filter: " + c.error) << c.text;
  }
  // JSON errors give a path through the args instead of an offset: args[0].args[0] is the first
  // operand of the first operand. Errors about the operator itself, such as its name or its number
  // of args, come without a path. Text after the expression is refused.
  struct JSONCase {
    std::string json, error;
  } json_cases[] = {
      {R"({"op":"=","args":[1]})", "wrong number of args for ="},
      {R"({"op":"xor","args":[]})", "unknown op xor"},
      {R"({"op":"and","args":[{"op":"=","args":[{"property":5},1]},true]})",
       "at args[0].args[0]: property is no string"},
      {R"({"op":"in","args":[{"property":"a"},[]]})",
       "at args[1]: in takes a non-empty array of values"},
      {R"({"op":"s_intersects","args":[{"property":"g"},{"type":"Point","coordinates":[1]}]})",
       "a position has two or three numbers"},
      {R"({"op":"=","args":[1,2]} x)", "text after the expression"},
      {R"({"op":"=")", "unexpected EOF"},
  };
  for (const auto& c : json_cases) {
    auto e = ParseJSON(c.json);
    ASSERT_FALSE(e.ok()) << c.json;
    EXPECT_EQ(e.error().message(), "invalid filter: " + c.error) << c.json;
  }
}

// Outside input is held to a depth and a size, in both encodings, without exhausting the stack.
TEST(Cql2Test, BoundsHold) {
  std::string deep_text, deep_json = "1";
  // Each NOT opens a level before any operand is seen, so a parser that recursed without a limit
  // would run out of stack here instead of returning an error.
  for (int i = 0; i < 100000; ++i) deep_text += "NOT ";
  deep_text += "a = 1";
  EXPECT_NE(ParseText(deep_text).error().message().find("nested too deep"), std::string::npos);
  // Wraps the expression from the inside out, one "not" for each pass, which leaves 500 levels
  // around the 1.
  for (int i = 0; i < 500; ++i) deep_json = R"({"op":"not","args":[)" + deep_json + "]}";
  EXPECT_NE(ParseJSON(deep_json).error().message().find("nested too deep"), std::string::npos);
  std::string wide = "a IN (1";
  // The list is only one level deep, so the depth limit cannot stop it; 5001 values have to run
  // into the separate limit on terms.
  for (int i = 0; i < 5000; ++i) wide += ",1";
  EXPECT_NE(ParseText(wide + ")").error().message().find("too many terms"), std::string::npos);
}

TEST(Cql2Test, BindChecksNamesAndTypes) {
  // One property or more of each type a queryable has in these tests, so that the cases can pair
  // every type with operators that take it and operators that do not.
  const std::vector<Queryable> layer = {{"id", Type::kString},   {"geom", Type::kGeometry},
                                        {"name", Type::kString}, {"n", Type::kNumber},
                                        {"ok", Type::kBoolean},  {"tags", Type::kJSON},
                                        {"day", Type::kOther}};
  struct Case {
    std::string text, error;  // "" when it binds
  } cases[] = {
      {"name = 'x' AND n > 1 AND ok = FALSE AND day > '2024'", ""},
      {"tags IS NULL AND S_INTERSECTS(geom, BBOX(0,0,1,1)) AND id IN ('a', 'b')", ""},
      {"day LIKE '2024%' AND n BETWEEN 1 AND 2", ""},
      {"nope = 1", "unknown property nope"},
      {"n = 'x'", "= compares values of different types"},
      {"name > n", "> compares values of different types"},
      {"n IN (1, 'x')", "IN compares values of different types"},
      {"tags = 'x'", "= takes strings, numbers or booleans, not tags"},
      {"n LIKE '1%'", "LIKE takes text and a pattern in quotes"},
      {"name LIKE name", "LIKE takes text and a pattern in quotes"},
      {"name LIKE 'a\\%b\\\\'", ""},
      {"name LIKE 'a\\'", "a LIKE pattern cannot end with \"\\\""},
      {"S_INTERSECTS(name, BBOX(0,0,1,1))",
       "S_INTERSECTS takes the geometry property, geometries and BBOX"},
      {"geom = 'x'", "= takes strings, numbers or booleans, not geom"},
  };
  for (const auto& c : cases) {
    auto e = ParseText(c.text);
    // Every text here has to parse, since names and types are not looked at until Bind; a failure
    // at this point would mean a broken case, not a wrong binding.
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.error().message();
    auto st = Bind(*e, layer);
    // An empty expected error stands for success, so both outcomes go through one comparison.
    EXPECT_EQ(st.ok() ? "" : st.error().message(),
              c.error.empty() ? "" : "invalid filter: " + c.error)
        << c.text;
  }
  // The length of 12 is needed: without it the string would end at the zero byte and the filter
  // would be an unclosed text. Both bytes pass the parser and are caught by Bind.
  for (std::string text : {std::string("name = 'a\xff'"), std::string("name = 'a\0b'", 12)}) {
    auto e = ParseText(text);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(Bind(*e, layer).error().message(),
              "invalid filter: a text that is no UTF-8 or holds a zero byte");
  }
  // In a raw literal the escape stays as six plain characters, so the zero byte comes into being
  // only when the JSON is decoded. Bind must therefore check the decoded text, not the source.
  auto zero = ParseJSON(R"({"op":"=","args":[{"property":"name"},"\u0000"]})");
  ASSERT_TRUE(zero.ok());
  EXPECT_FALSE(Bind(*zero, layer).ok());
  // A bare literal is a valid expression but no condition, even when it is the boolean true. The
  // next case shows that the same holds for the operand of NOT.
  auto literal = ParseJSON("true");
  ASSERT_TRUE(literal.ok());
  EXPECT_EQ(Bind(*literal, layer).error().message(), "invalid filter: the filter is no condition");
  auto not_literal = ParseJSON(R"({"op":"not","args":[1]})");
  EXPECT_EQ(Bind(*not_literal, layer).error().message(), "invalid filter: NOT takes conditions");
}

TEST(Cql2Test, EqualitiesOfQueryParameters) {
  // Equality builds the same tree that a parsed filter "n = 2.5" would give, with the number's
  // spelling kept. The type of the property decides how the text is read, so a kOther value
  // becomes a string.
  EXPECT_EQ(Show(*Equality("n", Type::kNumber, "2.5")), "(= n n:2.5)");
  EXPECT_EQ(Show(*Equality("day", Type::kOther, "x")), "(= day s:x)");
  // Errors name the parameter, not the filter, since the caller wrote no filter expression. The
  // text must fit the type in full: "yes" is no boolean.
  EXPECT_EQ(Equality("n", Type::kNumber, "two").error().message(), "invalid n: not a number");
  EXPECT_EQ(Equality("ok", Type::kBoolean, "yes").error().message(),
            "invalid ok: neither true nor false");
  // The word after "invalid" is the property, which here happens to be called name. The rule for
  // text is the one Bind applies to filters.
  EXPECT_EQ(Equality("name", Type::kString, "\xff").error().message(),
            "invalid name: a text that is no UTF-8 or holds a zero byte");
  // Refused because of the type, although {} is valid JSON: a kJSON property has no equality.
  EXPECT_EQ(Equality("tags", Type::kJSON, "{}").error().message(),
            "invalid tags: this property cannot be compared");
}

}  // namespace
}  // namespace geodock::feature::cql2
