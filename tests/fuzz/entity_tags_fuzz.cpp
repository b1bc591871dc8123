// Fuzzes the If-Match / If-None-Match parser. Both comparisons accept and refuse the same
// fields and differ only in the "W/" kept before a weak tag; what is accepted, written back as a
// header, parses to the same tags; "*" never stands beside another tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "handler/entity_tags.hpp"

namespace {

using geodock::handler::ParseEntityTags;
using geodock::handler::TagComparison;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Line feeds split the input into the header's fields.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(data[i]));
    }
  }
  auto strong = ParseEntityTags("If-Match", fields, TagComparison::kStrong);
  auto weak = ParseEntityTags("If-None-Match", fields, TagComparison::kWeak);
  Check(strong.ok() == weak.ok());
  if (!strong.ok()) return 0;
  Check(strong->size() == weak->size());
  std::string header;
  for (size_t i = 0; i < strong->size(); ++i) {
    const std::string& s = (*strong)[i];
    const std::string& w = (*weak)[i];
    Check(s == w || s == "W/" + w);
    if (s == "*") {
      Check(strong->size() == 1);
      header = "*";
      break;
    }
    if (!header.empty()) header += ", ";
    header += s == "\"*\"" ? s : (s == w ? "" : "W/") + ("\"" + w + "\"");
  }
  auto again = ParseEntityTags("If-Match", {header}, TagComparison::kStrong);
  Check(again.ok() && *again == *strong);
  return 0;
}
