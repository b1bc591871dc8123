// UniqueFd: the one owner of a file descriptor, and the small descriptor rules every layer shares
// (writing a text whole, eventfd wake-ups). Used for contexts, the pool's waiters, temporary
// upload files and the loggers.
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace geodock::util {

// Owns one descriptor and closes it exactly once: on destruction, Reset or move-assignment.
// close() is never retried: Linux releases the descriptor even when close reports EINTR, and a
// retry could close a descriptor another thread has just been given.
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd`; a negative value means none.
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, still owned; -1 when there is none.
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }

  // Gives the descriptor up without closing it; the owner is empty afterwards.
  int Release();
  // Closes the held descriptor, if any, and takes `fd` (none by default).
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying after interruptions and short writes. Stops silently
// at the first other failure: callers are loggers with nowhere to report it.
void WriteAll(int fd, std::string_view data);

// A new non-blocking, close-on-exec eventfd with a zero counter. Fails with
// "eventfd: <reason>" (out of descriptors, say).
Result<UniqueFd> OpenEventFd();

// Makes the eventfd `fd` readable from now on. Never blocks.
void SignalEventFd(int fd);

}  // namespace geodock::util
