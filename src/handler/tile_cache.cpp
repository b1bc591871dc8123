/*
 * Keeps tiles in a list ordered by use, with an index from key to list position, both guarded by
 * one mutex. Find moves a hit to the front; Put evicts from the back until the new entry fits.
 * `used_` is the sum of Cost over the list, so an entry must cost the same when erased as when
 * added.
 */
#include "handler/tile_cache.hpp"

namespace geodock::handler {

size_t TileCache::Cost(const std::string& key, const Entry& e) {
  // The bookkeeping of an entry (list node, map node, control block) is counted roughly.
  constexpr size_t kOverhead = 128;
  // The key counts twice because the list and the index each hold a copy. `bytes` must not be
  // null.
  return key.size() * 2 + e.bytes->size() + kOverhead;
}

std::optional<TileCache::Entry> TileCache::Find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing relinks the node without invalidating its iterator, so the index stays correct.
  items_.splice(items_.begin(), items_, it->second);
  return it->second->second;
}

void TileCache::Put(const std::string& key, int64_t version,
                    std::shared_ptr<const std::string> bytes) {
  Entry entry{version, std::move(bytes)};
  const size_t cost = Cost(key, entry);
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) EraseLocked(it->second);
  // Comes after the erase, so an oversized replacement still removes the old entry. It also lets
  // the loop below end: once the list is empty `used_` is 0 and the cost fits.
  if (cost > max_bytes_) return;
  while (used_ + cost > max_bytes_) EraseLocked(std::prev(items_.end()));
  items_.emplace_front(key, std::move(entry));
  index_.emplace(key, items_.begin());
  used_ += cost;
}

void TileCache::EraseLocked(std::list<Item>::iterator it) {
  used_ -= Cost(it->first, it->second);
  // The index goes first, since the key it is looked up by lives in the list node.
  index_.erase(it->first);
  items_.erase(it);
}

size_t TileCache::used_bytes() const {
  std::lock_guard lock(mu_);
  return used_;
}

size_t TileCache::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace geodock::handler
