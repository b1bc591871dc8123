#include "pg/error.hpp"

#include <string>

namespace geodock::pg {

ErrorClass Classify(const util::Error& error) {
  const std::string& code = error.code();
  if (code == "23505") return ErrorClass::kUniqueViolation;
  if (code == "22003" || code == "22P02" || code == "42804") return ErrorClass::kTypeProblem;
  return ErrorClass::kOther;
}

util::Error ServerError(std::string_view severity, std::string_view message,
                        std::string_view code) {
  std::string text;
  text.reserve(severity.size() + message.size() + code.size() + 16);
  text.append(severity).append(": ").append(message);
  text.append(" (SQLSTATE ").append(code).append(")");
  return util::Error(std::move(text), std::string(code));
}

util::Error ClientError(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  if (text.empty()) text = "database connection error";
  return util::Error(std::string(text));
}

}  // namespace geodock::pg
