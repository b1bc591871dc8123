// InFlight: the requests one server is answering (from a whole header to the end of the reply),
// so that a stop can wait for them and cancel those still running at its deadline. Sessions add
// their requests; Server::Shutdown waits and cancels.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace geodock::http {

class InFlight {
 public:
  using Abort = std::function<void()>;

  // One request in flight; ends when the owner is destroyed or resets it. Movable only.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { Reset(); }
    void Reset();

   private:
    friend class InFlight;
    Entry(InFlight* owner, uint64_t id) : owner_(owner), id_(id) {}
    InFlight* owner_ = nullptr;
    uint64_t id_ = 0;
  };

  // Adds a request; `abort` ends its work early (it is called at most once, from any thread, and
  // at once when AbortAll has been called before).
  Entry Add(Abort abort);
  // Aborts every request in flight and every one added later.
  void AbortAll();
  // Calls `idle` once, as soon as no request is in flight (at once when none is), on the thread
  // that ends the last one.
  void WhenIdle(std::function<void()> idle);
  size_t Count() const;
  // Requests added so far, and those aborted so far.
  uint64_t Added() const;
  uint64_t Aborted() const;

 private:
  void Remove(uint64_t id);

  mutable std::mutex mu_;
  std::map<uint64_t, Abort> requests_;
  uint64_t next_id_ = 1;
  uint64_t aborted_ = 0;
  bool aborting_ = false;
  std::function<void()> idle_;
};

}  // namespace geodock::http
