// The in-memory cache of built tiles: the most recently used tiles up to a byte budget, each
// kept with the layer version it was built at, so that a tile of an older version is never
// served once the layer has changed. Owned by the tile route; shared by its worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace geodock::handler {

class TileCache {
 public:
  struct Entry {
    int64_t version = 0;
    std::shared_ptr<const std::string> bytes;
  };

  // Holds at most `max_bytes` of tiles and their keys; 0 keeps nothing.
  explicit TileCache(size_t max_bytes) : max_bytes_(max_bytes) {}
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // The entry of `key`, whatever its version (the caller compares), and marks it used.
  std::optional<Entry> Find(const std::string& key);
  // Keeps `bytes` as `key`'s entry at `version`, replacing the one before, and drops the least
  // recently used entries until the budget holds. A tile larger than the budget is not kept.
  void Put(const std::string& key, int64_t version, std::shared_ptr<const std::string> bytes);

  size_t used_bytes() const;
  size_t size() const;

 private:
  using Item = std::pair<std::string, Entry>;
  static size_t Cost(const std::string& key, const Entry& e);
  void EraseLocked(std::list<Item>::iterator it);

  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::list<Item> items_;  // most recently used first
  std::unordered_map<std::string, std::list<Item>::iterator> index_;
  size_t used_ = 0;
};

}  // namespace geodock::handler
