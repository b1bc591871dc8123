// The typed values bound to statement placeholders, and the text form in which the database
// layer sends each of them. Built by the upsert statement, sent by src/pg.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace geodock::sql {

// A JSON document bound for a jsonb column.
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

// null (std::monostate), a signed 64-bit integer, a double, a boolean, a text or a JSON text.
using StatementValue = std::variant<std::monostate, int64_t, double, bool, std::string, JsonText>;

// The parameter text of `v`: integers in decimal, doubles in the shortest form that reads back
// as the same double, booleans as "true"/"false", texts and JSON texts unchanged; nullopt for
// null (sent as SQL NULL).
std::optional<std::string> ParamText(const StatementValue& v);

}  // namespace geodock::sql
