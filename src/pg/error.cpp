/*
 * Builds the errors of the database code and sorts them by SQLSTATE. Errors from the server and
 * from the client side both carry their code apart from the text, so Classify never looks at the
 * wording. The connection codes given to client-side errors begin with "08" and therefore land in
 * the same class as a server that is shutting down.
 */
#include "pg/error.hpp"

#include <string>

namespace geodock::pg {

// Codes are compared whole except for class 08, which matches by prefix. An error without a code
// falls through to kOther.
ErrorClass Classify(const util::Error& error) {
  const std::string& code = error.code();
  if (code == "23505") return ErrorClass::kUniqueViolation;
  if (code == "22003" || code == "22P02" || code == "42804") return ErrorClass::kTypeProblem;
  if (code == "42P07" || code == "42710") return ErrorClass::kAlreadyExists;
  if (code == "40P01" || code == "40001") return ErrorClass::kRetryable;
  if (code == "42P01") return ErrorClass::kUndefinedTable;
  if (code == "42703") return ErrorClass::kUndefinedColumn;
  if (code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03" ||
      code == "25006") {
    return ErrorClass::kServerGone;
  }
  return ErrorClass::kOther;
}

util::Error ServerError(std::string_view severity, std::string_view message,
                        std::string_view code) {
  std::string text;
  // The fixed parts take 14 characters: 2 for ": ", 11 for " (SQLSTATE " and 1 for the closing
  // bracket.
  text.reserve(severity.size() + message.size() + code.size() + 16);
  text.append(severity).append(": ").append(message);
  text.append(" (SQLSTATE ").append(code).append(")");
  return util::Error(std::move(text), std::string(code));
}

util::Error ClientError(std::string_view text, std::string_view code) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  // Text that was empty or only blanks still yields a readable message.
  if (text.empty()) text = "database connection error";
  // libpq continues a message on indented lines ("\n\tIs the server running ..."); errors
  // reach one-line logs and replies, so the lines are joined with a blank.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out.push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
    out.push_back(' ');
  }
  return util::Error(std::move(out), std::string(code));
}

}  // namespace geodock::pg
