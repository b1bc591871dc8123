#include "sql/ddl.hpp"

#include "feature/names.hpp"
#include "feature/sha1.hpp"
#include "sql/identifiers.hpp"

namespace geodock::sql {

std::string GistIndexName(std::string_view layer) { return std::string(layer) + "_geom_gist"; }

std::string uniqueIndexName(std::string_view layer, std::string_view col) {
  std::string base = feature::NormalizeColName(layer);
  base += '_';
  base += col;
  base += "_uidx";
  if (base.size() <= 60) return base;
  std::string key(layer);
  key += '|';
  key += col;
  return "uidx_" + feature::Sha1Hex(key);
}

std::string CreateLayerSQL(std::string_view layer) {
  const std::string table = QI(layer);
  std::string text = "\nCREATE TABLE IF NOT EXISTS ";
  text += table;
  text += " (\n  id   text PRIMARY KEY,\n  geom geometry NOT NULL\n);\nCREATE INDEX IF NOT EXISTS ";
  text += QI(GistIndexName(layer));
  text += "\nON ";
  text += table;
  text += " USING GIST (geom);\n";
  return text;
}

std::string DropLayerSQL(std::string_view layer) { return "DROP TABLE IF EXISTS " + QI(layer); }

std::string LayerRegclass(std::string_view layer) { return "public." + QI(layer); }
std::string GistRegclass(std::string_view layer) { return "public." + QI(GistIndexName(layer)); }
std::string UniqueIndexRegclass(std::string_view layer, std::string_view col) {
  return "public." + QI(uniqueIndexName(layer, col));
}

std::string AddColumnSQL(std::string_view layer, std::string_view col, std::string_view type) {
  return "ALTER TABLE " + QI(layer) + " ADD COLUMN IF NOT EXISTS " + QI(col) + " " +
         std::string(type);
}

std::string AlterColumnTypeSQL(std::string_view layer, std::string_view col,
                               std::string_view type) {
  const std::string column = QI(col);
  const std::string word(type);
  return "ALTER TABLE " + QI(layer) + " ALTER COLUMN " + column + " TYPE " + word + " USING " +
         column + "::" + word;
}

std::string CreateUniqueIndexSQL(std::string_view layer, std::string_view col) {
  return "CREATE UNIQUE INDEX IF NOT EXISTS " + QI(uniqueIndexName(layer, col)) + " ON " +
         QI(layer) + " (" + QI(col) + ")";
}

std::string LockWritersSQL(std::string_view layer) {
  return "LOCK TABLE " + QI(layer) + " IN SHARE ROW EXCLUSIVE MODE";
}

std::string DeleteRowSQL(std::string_view layer) {
  return "DELETE FROM " + QI(layer) + " WHERE id=$1";
}

std::string SelectGeometrySQL(std::string_view layer) {
  return "SELECT ST_AsGeoJSON(geom) FROM " + QI(layer) + " WHERE id=$1";
}

}  // namespace geodock::sql
