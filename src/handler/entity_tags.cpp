#include "handler/entity_tags.hpp"

namespace geodock::handler {
namespace {

bool Space(char c) { return c == ' ' || c == '\t'; }

// etagc: "!", "#" to "~", and every byte of obs-text.
bool TagChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u != 0x7F);
}

// Appends the tags of one field to `out`; false when it is malformed.
bool ParseField(std::string_view field, TagComparison comparison, std::vector<std::string>& out) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < field.size() && Space(field[i])) ++i;
  };
  skip_space();
  if (field.substr(i, 1) == "*" && field.find_first_not_of(" \t", i + 1) == field.npos) {
    out.emplace_back("*");
    return true;
  }
  while (i < field.size()) {
    if (field[i] == ',' || Space(field[i])) {  // empty list elements are allowed
      ++i;
      continue;
    }
    bool weak = field.substr(i, 2) == "W/";
    if (weak) i += 2;
    if (i >= field.size() || field[i] != '"') return false;
    size_t close = field.find('"', i + 1);
    if (close == field.npos) return false;
    std::string_view tag = field.substr(i + 1, close - i - 1);
    for (char c : tag) {
      if (!TagChar(c)) return false;
    }
    if (tag == "*") {
      out.emplace_back("\"*\"");  // a tag that is a star, not the star that means any row
    } else {
      out.push_back((weak && comparison == TagComparison::kStrong ? "W/" : "") + std::string(tag));
    }
    i = close + 1;
    skip_space();
    if (i < field.size() && field[i] != ',') return false;
  }
  return true;
}

}  // namespace

std::string ETagOf(std::string_view tag) { return "\"" + std::string(tag) + "\""; }

util::Result<std::vector<std::string>> ParseEntityTags(std::string_view header,
                                                       const std::vector<std::string>& fields,
                                                       TagComparison comparison) {
  std::vector<std::string> tags;
  for (const std::string& field : fields) {
    if (!ParseField(field, comparison, tags)) {
      return util::Error("invalid " + std::string(header) + " header");
    }
  }
  // "*" stands alone: a field of it beside tags is no valid header.
  if (tags.size() > 1) {
    for (const auto& tag : tags) {
      if (tag == "*") return util::Error("invalid " + std::string(header) + " header");
    }
  }
  return tags;
}

}  // namespace geodock::handler
