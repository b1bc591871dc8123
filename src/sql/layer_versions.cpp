/*
 * Builds the statements that give a layer a new version together with a write to it.
 */
#include "sql/layer_versions.hpp"

#include "sql/identifiers.hpp"

namespace geodock::sql {

std::string QuoteLiteral(std::string_view text) {
  std::string quoted = "E'";
  for (char c : text) {
    // Backslashes are doubled too, since E'...' reads them as escapes: it's becomes E'it''s'.
    if (c == '\'' || c == '\\') quoted += c;
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string BumpLayerVersionStatement(std::string_view layer) {
  return "INSERT INTO geodock.layer_versions (layer, version)\nVALUES (" + QuoteLiteral(layer) +
         ", nextval('geodock.layer_version_seq'))\n"
         "ON CONFLICT (layer) DO UPDATE SET version = nextval('geodock.layer_version_seq')";
}

std::string DeleteRowAndBumpSQL(std::string_view layer) {
  // RETURNING yields a row only when one was deleted, and the EXISTS test then lets the insert
  // run; a missing id leaves the version alone.
  return "WITH deleted AS (DELETE FROM " + QI(layer) +
         " WHERE id=$1 RETURNING 1)\n"
         "INSERT INTO geodock.layer_versions (layer, version)\n"
         "SELECT $2, nextval('geodock.layer_version_seq') WHERE EXISTS (SELECT 1 FROM deleted)\n"
         "ON CONFLICT (layer) DO UPDATE SET version = nextval('geodock.layer_version_seq')";
}

}  // namespace geodock::sql
