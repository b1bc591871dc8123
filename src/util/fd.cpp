/*
 * Transfers and closes owned descriptors, and wraps write and eventfd.
 */
#include "util/fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace geodock::util {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

void UniqueFd::Reset(int fd) {
  int old = std::exchange(fd_, fd < 0 ? -1 : fd);
  // Resetting to the descriptor already held must not close it, or the owner would keep a closed
  // number.
  if (old >= 0 && old != fd_) ::close(old);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 ends the loop too, since retrying without progress might never finish.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

Result<UniqueFd> OpenEventFd() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Building an empty UniqueFd makes no system call, so errno still holds the reason eventfd
  // failed.
  if (!fd) return Error("eventfd: " + std::system_category().message(errno));
  return fd;
}

void SignalEventFd(int fd) {
  uint64_t one = 1;
  // Non-blocking: fails only when the counter is about to overflow, and then the descriptor
  // is readable already.
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

}  // namespace geodock::util
