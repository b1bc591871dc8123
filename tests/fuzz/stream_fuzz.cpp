// Fuzzes the streaming collection reader and the whole pure path a streamed feature takes
// (properties, column names, types, row id, statement values), plus body decoding. Reading
// from memory-sized and tiny buffers must deliver the same features and end the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feature/feature.hpp"
#include "feature/row_identity.hpp"
#include "feature/stream.hpp"
#include "feature/typing.hpp"
#include "json/writer.hpp"
#include "sql/upsert_statement.hpp"

namespace {

namespace feature = geodock::feature;
namespace sql = geodock::sql;
namespace util = geodock::util;

void Check(bool ok) {
  if (!ok) std::abort();
}

// What the streamed upload driver does with one feature, minus the database.
std::string Process(const feature::Feature& f, feature::ColTypes& col_types) {
  auto raw = feature::propsToMap(f.properties);
  if (!raw.ok()) return "props error:" + raw.error().message();
  geodock::json::Map norm = feature::normalizePropsMap(*raw);
  std::string id = feature::resolveRowID("code", feature::normalizeRequestedIDCol("code"), f.id,
                                         f.geometry, *raw, norm);
  feature::MergePropTypes(col_types, norm);
  std::vector<std::string> cols;
  for (const auto& [col, word] : col_types) cols.push_back(col);
  std::string sql = sql::buildUpsertSQL("layer", cols, col_types);
  auto args = sql::buildUpsertArgs(id, f.geometry, 4326, cols, norm, col_types);
  Check(args.ok() && args->size() == cols.size() + 3);
  for (const auto& a : *args) {
    Check(a.index() == 0 || sql::ParamText(a).has_value());
  }
  return id + "|" + f.type + "|" + f.geometry + "|" + f.properties + "|" +
         (f.id ? geodock::json::ToJSON(*f.id) : "-");
}

std::string Run(std::string_view text, size_t read_size) {
  geodock::json::StringSource source(text);
  geodock::json::Reader dec(source, read_size);
  feature::ColTypes col_types;
  std::string trace;
  int delivered = 0;
  util::Status s = feature::ForEachFeature(dec, [&](feature::Feature f) {
    trace += Process(f, col_types);
    trace += '\n';
    // Stop early now and then, as a failing database write would.
    if (++delivered == 3) return util::Status(util::Error("stop"));
    return util::Ok();
  });
  return trace + (s.ok() ? "ok" : s.error().message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t read_size = 1 + data[0] % 13;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Check(Run(text, read_size) == Run(text, geodock::json::kReadSize));

  // The same bytes as request bodies.
  auto req = feature::DecodeUpsertFCRequest(text);
  if (req.ok()) {
    feature::ColTypes col_types;
    for (const auto& f : req->geojson.features) Process(f, col_types);
  }
  auto one = feature::DecodeFeatureBody(text);
  (void)one;
  return 0;
}
