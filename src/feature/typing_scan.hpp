// Typing a feature's properties straight from their raw JSON text, for the collection driver's
// first pass: the same column types as parsing them into maps, without building the maps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "feature/typing.hpp"
#include "util/result.hpp"

namespace geodock::feature {

// Keeps its scratch space from one feature to the next; one per upload.
class PropertyTyper {
 public:
  // Folds into `col_types` what MergePropTypes(col_types, normalizePropsMap(*propsToMap(raw)))
  // would. Fails with propsToMap's error.
  util::Status Merge(std::string_view raw, ColTypes& col_types);

 private:
  struct Member {
    std::string key;  // as received, then its column name
    std::string_view type;
    size_t order;  // among the members, so that sorting keeps the order of equal keys
  };
  // Reads the top-level members of an object into members_; false on anything unexpected.
  bool Scan(std::string_view raw);
  // True when every key of members_ is its own column name and no key comes twice.
  bool PlainAndDistinct() const;
  // Sorts members_ by key and keeps, of each run of equal keys, the last one in order.
  void KeepLastOfEqualKeys();
  // Folds the type of every member into `col_types`, keys being column names.
  void MergeMembers(ColTypes& col_types) const;

  std::vector<Member> members_;
};

}  // namespace geodock::feature
