// Fuzzes the filter expressions of the read routes in both encodings. Any text is refused or
// parsed within the bounds; a parsed geometry's text reads back to itself; a bound tree becomes
// SQL whose placeholders are exactly $1..$n for the n values it hands over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feature/cql2.hpp"
#include "sql/filter_sql.hpp"

namespace {

namespace cql2 = geodock::feature::cql2;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Checks the depth bound and that every geometry literal's text parses back to the same text.
void CheckTree(const cql2::Expr& e, size_t depth) {
  Check(depth <= 2 * cql2::kMaxDepth + 2);
  if (e.kind == cql2::Expr::Kind::kGeometry) {
    auto again = cql2::ParseText("S_INTERSECTS(geom, " + e.text + ")");
    Check(again.ok() && again->args.size() == 2 && again->args[1].text == e.text);
  }
  for (const auto& arg : e.args) CheckTree(arg, depth + 1);
}

void CheckSQL(cql2::Expr e) {
  static const std::vector<cql2::Queryable> kLayer = {
      {"id", cql2::Type::kString}, {"geom", cql2::Type::kGeometry}, {"a", cql2::Type::kString},
      {"n", cql2::Type::kNumber},  {"b", cql2::Type::kBoolean},     {"j", cql2::Type::kJSON},
      {"o", cql2::Type::kOther}};
  if (!cql2::Bind(e, kLayer).ok()) return;
  std::vector<std::optional<std::string>> params;
  std::string text = geodock::sql::FilterSQL(e, "layer", {4326, true}, params);
  size_t highest = 0;
  for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
    size_t n = 0, i = at + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    Check(i > at + 1 && n >= 1 && n <= params.size());
    highest = std::max(highest, n);
  }
  Check(highest == params.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto parsed : {cql2::ParseText(text), cql2::ParseJSON(text)}) {
    if (!parsed.ok()) {
      Check(parsed.error().message().rfind("invalid filter: ", 0) == 0);
      continue;
    }
    CheckTree(*parsed, 0);
    CheckSQL(std::move(*parsed));
  }
  return 0;
}
