/*
 * Gets free loopback ports by letting the kernel choose one at bind. FreePort closes its socket
 * again on return, while SilentListener keeps its socket open and listening.
 */
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace geodock::test {
namespace {

// Binds `fd` to a free port of 127.0.0.1 and returns the port; 0 when that fails.
uint16_t BindFreePort(int fd) {
  // Zeroed, so the port is 0 and the kernel picks one; getsockname then writes the chosen port
  // into the same struct.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

}  // namespace

uint16_t FreePort() {
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd ? BindFreePort(fd.Get()) : 0;
}

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_) port_ = BindFreePort(fd_.Get());
  // port_ is still 0 if either the socket or the bind failed, so this one test covers both before
  // listen is tried.
  if (port_ == 0 || ::listen(fd_.Get(), 16) != 0) {
    std::perror("silent listener");
    std::abort();
  }
}

}  // namespace geodock::test
