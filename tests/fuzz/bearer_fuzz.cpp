// Fuzzes the Authorization value parser and token matching. A token is found exactly when the
// value is "bearer" in any ASCII case, one or more spaces and something more, and it is that rest;
// a token made from one text matches another exactly when the two are equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "handler/bearer.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The grammar written out plainly, apart from the parser's own code.
bool HasBearerForm(std::string_view v) {
  if (v.size() < 8) return false;
  std::string_view scheme = v.substr(0, 6);
  for (size_t i = 0; i < 6; ++i) {
    char c = scheme[i];
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (lower != "bearer"[i]) return false;
  }
  return v[6] == ' ' && v.find_first_not_of(' ', 6) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto token = geodock::handler::BearerToken(text);
  Check(token.has_value() == HasBearerForm(text));
  if (token) {
    Check(!token->empty() && token->front() != ' ');
    Check(token->data() + token->size() == text.data() + text.size());
    Check(text.substr(6, text.size() - 6 - token->size()).find_first_not_of(' ') ==
          std::string_view::npos);
  }

  // The first byte splits the rest into the required token and the presented one.
  if (size == 0) return 0;
  std::string_view rest = text.substr(1);
  size_t cut = data[0] % (rest.size() + 1);
  std::string_view required = rest.substr(0, cut), presented = rest.substr(cut);
  geodock::handler::Token t(required);
  Check(t.Matches(presented) == (required == presented));
  Check(t.Matches(required));
  return 0;
}
