#include "feature/typing_scan.hpp"

#include <algorithm>

#include "feature/names.hpp"
#include "json/reader.hpp"

namespace geodock::feature {

bool PropertyTyper::Scan(std::string_view raw) {
  members_.clear();
  json::Reader reader(raw);
  auto open = reader.Next();
  if (!open || open->kind != json::TokenKind::kBeginObject) return false;
  while (reader.More()) {
    auto key = reader.Next();
    if (!key || key->kind != json::TokenKind::kString) return false;
    Member& m = members_.emplace_back();
    m.key.assign(key->text);
    m.order = members_.size();
    auto kind = reader.PeekValue();
    if (!kind) return false;
    switch (*kind) {
      case json::ValueKind::kObject:
      case json::ValueKind::kArray:
        m.type = kTypeJsonb;
        break;
      case json::ValueKind::kString:
        m.type = kTypeText;
        break;
      case json::ValueKind::kBool:
        m.type = kTypeBoolean;
        break;
      case json::ValueKind::kNull:
        m.type = {};
        break;
      case json::ValueKind::kNumber: {
        auto number = reader.Next();
        if (!number) return false;
        m.type = InferNumberType(number->text);
        continue;
      }
    }
    if (!reader.Skip()) return false;
  }
  auto close = reader.Next();
  return close && close->kind == json::TokenKind::kEndObject;
}

void PropertyTyper::KeepLastOfEqualKeys() {
  std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
    return a.key != b.key ? a.key < b.key : a.order < b.order;
  });
  size_t kept = 0;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
    if (kept != i) members_[kept] = std::move(members_[i]);
    ++kept;
  }
  members_.resize(kept);
}

bool PropertyTyper::PlainAndDistinct() const {
  constexpr size_t kPairwiseAtMost = 32;  // beyond that, sorting compares less
  if (members_.size() > kPairwiseAtMost) return false;
  for (size_t i = 0; i < members_.size(); ++i) {
    const std::string& key = members_[i].key;
    if (!IsPropertyColNameAsIs(key)) return false;
    for (size_t j = i + 1; j < members_.size(); ++j) {
      if (members_[j].key == key) return false;
    }
  }
  return true;
}

void PropertyTyper::MergeMembers(ColTypes& col_types) const {
  for (const Member& m : members_) {
    if (m.type.empty()) continue;
    auto it = col_types.find(m.key);
    if (it == col_types.end()) {
      col_types.emplace(m.key, m.type);
    } else if (it->second != m.type) {
      it->second = mergeType(it->second, m.type);
    }
  }
}

util::Status PropertyTyper::Merge(std::string_view raw, ColTypes& col_types) {
  if (raw.empty() || raw == "null") return util::Ok();
  if (!Scan(raw)) {
    // The rare way: the full parse gives the very error (or, should the scan have balked at
    // something valid, the very types).
    auto map = propsToMap(raw);
    if (!map) return std::move(map).error();
    MergePropTypes(col_types, normalizePropsMap(std::move(*map)));
    return util::Ok();
  }
  // Commonly every key is a column name as it stands and no key repeats: each member counts.
  if (PlainAndDistinct()) {
    MergeMembers(col_types);
    return util::Ok();
  }
  // Of two equal keys the later one counts, as in the parsed map...
  KeepLastOfEqualKeys();
  // ...and of two keys with one column name the later in byte order, as when the map is
  // normalised in key order. A null winner adds no type, whatever the others hold.
  size_t named = 0;
  for (Member& m : members_) {
    std::string name = PropertyColName(m.key);
    if (name.empty()) continue;
    members_[named].key = std::move(name);
    members_[named].type = m.type;
    members_[named].order = named;  // byte order of the keys
    ++named;
  }
  members_.resize(named);
  KeepLastOfEqualKeys();
  MergeMembers(col_types);
  return util::Ok();
}

}  // namespace geodock::feature
