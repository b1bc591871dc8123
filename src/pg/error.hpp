// Database errors: the text of a server error and the one place that classifies SQLSTATE codes.
// Used by the connection code (to build errors) and by the feature store (to pick a fallback).
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace geodock::pg {

// What the feature store needs to know about an error.
enum class ErrorClass {
  kOther,            // any other error, including client-side ones without a SQLSTATE
  kUniqueViolation,  // 23505
  kTypeProblem,      // 22003 numeric out of range, 22P02 invalid text, 42804 datatype mismatch
  kAlreadyExists,    // 42P07 duplicate table or index, 42710 duplicate object (a row type)
  kRetryable,        // 40P01 deadlock detected, 40001 serialization failure: the server ended
                     // the transaction, which may succeed when run again from its start
  kUndefinedTable,   // 42P01: a table the statement names does not exist (perhaps dropped
                     // since the catalogue was read)
  kUndefinedColumn,  // 42703: a column the statement names does not exist
};

// Classifies by the SQLSTATE that a server error carries in Error::code().
ErrorClass Classify(const util::Error& error);

// A server error as "SEVERITY: message (SQLSTATE code)", with `code` kept in Error::code().
util::Error ServerError(std::string_view severity, std::string_view message, std::string_view code);

// A client-side error (connection lost, protocol trouble) from libpq's text, without the
// trailing line feed libpq adds. Carries no SQLSTATE.
util::Error ClientError(std::string_view text);

}  // namespace geodock::pg
