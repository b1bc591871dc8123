/*
 * Turns a typed statement value into its parameter text by visiting the variant, with numbers
 * written by std::to_chars and therefore independent of the locale.
 */
#include "sql/statement_value.hpp"

#include <charconv>

namespace geodock::sql {
namespace {

template <class Number>
std::string ToChars(Number n) {
  char buf[32];  // enough for any int64 and any shortest double
  auto result = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, result.ptr);
}

}  // namespace

std::optional<std::string> ParamText(const StatementValue& v) {
  // One exact overload per alternative keeps the forms apart: without the one for bool, true would
  // convert to a number instead of becoming "true".
  struct Visitor {
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::string> operator()(int64_t n) const { return ToChars(n); }
    std::optional<std::string> operator()(double d) const { return ToChars(d); }
    std::optional<std::string> operator()(bool b) const { return b ? "true" : "false"; }
    std::optional<std::string> operator()(const std::string& s) const { return s; }
    std::optional<std::string> operator()(const JsonText& j) const { return j.text; }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace geodock::sql
