/*
 * Builds the text of the schema statements for layer tables and derives the names of their
 * indexes; nothing here runs SQL. Identifiers go through QI, while column types and constraint
 * definitions are spliced in as given, so they must already be valid SQL. Index names depend on
 * the layer and column alone, so a repeated CREATE INDEX IF NOT EXISTS meets the name it made
 * before.
 */
#include "sql/ddl.hpp"

#include "feature/names.hpp"
#include "feature/sha1.hpp"
#include "sql/identifiers.hpp"
#include "util/utf8.hpp"

namespace geodock::sql {

namespace {

constexpr std::string_view kGistSuffix = "_geom_gist";
// 48 bytes of layer, '_', 8 hex digits and "_gist" make at most 62 bytes, within PostgreSQL's
// limit of 63.
constexpr size_t kHashedGistCut = 48;

// The longest start of `text` of at most `limit` bytes that ends between two characters.
std::string_view CutToWholeCharacters(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end + static_cast<size_t>(util::DecodeRune(text, end).len);
    // With a limit of 48, a two-byte character starting at offset 47 would end at 49, so the cut
    // stays at 47.
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string GistIndexName(std::string_view layer) {
  if (layer.size() + kGistSuffix.size() > feature::kMaxIdentifierBytes) {
    return HashedGistIndexName(layer);
  }
  return std::string(layer) + std::string(kGistSuffix);
}

std::string HashedGistIndexName(std::string_view layer) {
  std::string name(CutToWholeCharacters(layer, kHashedGistCut));
  name += '_';
  // Hashes the whole layer, so long names that share their first 48 bytes are still told apart.
  name += feature::Sha1Hex(layer).substr(0, 8);
  name += "_gist";
  return name;
}

std::string uniqueIndexName(std::string_view layer, std::string_view col) {
  std::string base = feature::NormalizeColName(layer);
  base += '_';
  base += col;
  base += "_uidx";
  // Parts of 30 and 24 bytes give 30 + 1 + 24 + 5 = 60 and stay readable; one byte more switches
  // to the 45-byte hashed name.
  if (base.size() <= 60) return base;
  return HashedUniqueIndexName(layer, col);
}

std::string HashedUniqueIndexName(std::string_view layer, std::string_view col) {
  std::string key(layer);
  // The separator keeps "ab" with "c" and "a" with "bc" from hashing alike.
  key += '|';
  key += col;
  return "uidx_" + feature::Sha1Hex(key);
}

std::string CreateLayerSQL(std::string_view layer, std::string_view gist_index) {
  const std::string table = QI(layer);
  std::string text = "\nCREATE TABLE IF NOT EXISTS ";
  text += table;
  text += " (\n  id   text PRIMARY KEY,\n  geom geometry NOT NULL\n);\nCREATE INDEX IF NOT EXISTS ";
  text += QI(gist_index);
  text += "\nON ";
  text += table;
  text += " USING GIST (geom);\n";
  return text;
}

std::string DropLayerSQL(std::string_view layer) { return "DROP TABLE IF EXISTS " + QI(layer); }

std::string LayerRegclass(std::string_view layer) { return "public." + QI(layer); }

std::string TextArrayLiteral(const std::vector<std::string>& items) {
  std::string text = "{";
  for (const std::string& item : items) {
    if (text.size() > 1) text += ',';
    // Quoting every item keeps an empty string, a comma or the word NULL an ordinary element.
    text += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += '}';
  return text;
}

std::string AddColumnSQL(std::string_view layer, std::string_view col, std::string_view type) {
  return "ALTER TABLE " + QI(layer) + " ADD COLUMN IF NOT EXISTS " + QI(col) + " " +
         std::string(type);
}

// `cols` must not be empty, or the ALTER TABLE has no action; one statement adds them all or none.
std::string AddColumnsSQL(std::string_view layer,
                          const std::vector<std::pair<std::string, std::string>>& cols) {
  std::string text = "ALTER TABLE " + QI(layer);
  for (size_t i = 0; i < cols.size(); ++i) {
    text += i ? ", ADD COLUMN IF NOT EXISTS " : " ADD COLUMN IF NOT EXISTS ";
    text += QI(cols[i].first) + " " + cols[i].second;
  }
  return text;
}

std::string AlterColumnTypeSQL(std::string_view layer, std::string_view col,
                               std::string_view type) {
  const std::string column = QI(col);
  const std::string word(type);
  // USING casts stored values explicitly, since text to bigint, for one, has no automatic cast; a
  // value that does not convert fails the statement.
  return "ALTER TABLE " + QI(layer) + " ALTER COLUMN " + column + " TYPE " + word + " USING " +
         column + "::" + word;
}

std::string CreateUniqueIndexSQL(std::string_view layer, std::string_view col,
                                 std::string_view index) {
  return "CREATE UNIQUE INDEX IF NOT EXISTS " + QI(index) + " ON " + QI(layer) + " (" + QI(col) +
         ")";
}

// Blocks other writers and other holders of this lock until the transaction ends, while plain
// reads go on.
std::string LockWritersSQL(std::string_view layer) {
  return "LOCK TABLE " + QI(layer) + " IN SHARE ROW EXCLUSIVE MODE";
}

// Shuts out plain reads as well.
std::string LockAloneSQL(std::string_view layer) {
  return "LOCK TABLE " + QI(layer) + " IN ACCESS EXCLUSIVE MODE";
}

std::string LayerHoldsRowsSQL(std::string_view layer) {
  return "SELECT EXISTS (SELECT 1 FROM " + QI(layer) + ")";
}

std::string DropConstraintSQL(std::string_view layer, std::string_view name) {
  return "ALTER TABLE " + QI(layer) + " DROP CONSTRAINT " + QI(name);
}

std::string AddConstraintSQL(std::string_view layer, std::string_view name,
                             std::string_view definition) {
  return "ALTER TABLE " + QI(layer) + " ADD CONSTRAINT " + QI(name) + " " + std::string(definition);
}

std::string DropIndexSQL(std::string_view schema, std::string_view index) {
  return "DROP INDEX " + QI(schema) + "." + QI(index);
}

std::string DeleteRowSQL(std::string_view layer) {
  return "DELETE FROM " + QI(layer) + " WHERE id=$1";
}

std::string SelectGeometrySQL(std::string_view layer) {
  return "SELECT ST_AsGeoJSON(geom) FROM " + QI(layer) + " WHERE id=$1";
}

}  // namespace geodock::sql
