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
  kServerGone,       // the server went away or cannot take writes: class 08 (connection lost
                     // or refused), 57P01/57P02/57P03 (shutting down, starting up), 25006
                     // (read-only, as a demoted primary is); the work may succeed elsewhere
};

// Classifies by the SQLSTATE that a server error carries in Error::code().
ErrorClass Classify(const util::Error& error);

// A server error as "SEVERITY: message (SQLSTATE code)", with `code` kept in Error::code().
util::Error ServerError(std::string_view severity, std::string_view message, std::string_view code);

// SQLSTATEs given to client-side errors, as other PostgreSQL clients do: the connection could
// not be made, or it failed or was already gone when used.
inline constexpr std::string_view kCannotConnect = "08001";
inline constexpr std::string_view kConnectionFailure = "08006";
inline constexpr std::string_view kNoConnection = "08003";

// A client-side error (connection lost, protocol trouble) from libpq's text, without the
// trailing line feed libpq adds, with `code` (empty: none) in Error::code().
util::Error ClientError(std::string_view text, std::string_view code = {});

}  // namespace geodock::pg
