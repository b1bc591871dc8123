// Decoded JSON values. Numbers keep their decimal text exactly as written; objects keep one
// entry per key (the later duplicate wins) in ascending byte order of the keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace geodock::json {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

// A JSON number as its decimal text.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kList, kMap };

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}               // NOLINT
  Value(bool b) : v_(b) {}                             // NOLINT
  Value(Number n) : v_(std::move(n)) {}                // NOLINT
  Value(int64_t i) : v_(Number{std::to_string(i)}) {}  // NOLINT
  Value(int i) : Value(static_cast<int64_t>(i)) {}     // NOLINT
  Value(std::string s) : v_(std::move(s)) {}           // NOLINT
  Value(const char* s) : v_(std::string(s)) {}         // NOLINT
  Value(List l) : v_(std::move(l)) {}                  // NOLINT
  Value(Map m) : v_(std::move(m)) {}                   // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const List& as_list() const { return std::get<List>(v_); }
  List& as_list() { return std::get<List>(v_); }
  const Map& as_map() const { return std::get<Map>(v_); }
  Map& as_map() { return std::get<Map>(v_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, List, Map> v_;
};

// The default text form: strings bare, numbers as written, true/false, lists as "[a b]",
// maps as "map[k:v k2:v2]" in key order, and "<nil>" for a null inside a list or map.
std::string DefaultText(const Value& v);

}  // namespace geodock::json
