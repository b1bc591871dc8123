/*
 * Merges a JSON patch into a target by recursing into each object member.
 */
#include "json/merge_patch.hpp"

#include <utility>

namespace geodock::json {

Value MergePatch(Value target, const Value& patch) {
  if (patch.kind() != Value::Kind::kMap) return patch;
  if (target.kind() != Value::Kind::kMap) target = Map{};
  Map& members = target.as_map();
  for (const auto& [name, value] : patch.as_map()) {
    if (value.is_null()) {
      members.erase(name);
      continue;
    }
    auto it = members.find(name);
    // A missing member starts as null, so nulls nested in new objects still vanish:
    // {"a":{"b":null}} onto {} gives {"a":{}}.
    Value current = it == members.end() ? Value() : std::move(it->second);
    members.insert_or_assign(name, MergePatch(std::move(current), value));
  }
  return target;
}

}  // namespace geodock::json
