// Ports and listeners on 127.0.0.1 for tests that need a peer which is absent or silent.
#pragma once

#include <cstdint>

#include "util/fd.hpp"

namespace geodock::test {

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();

// A socket listening on a free port of 127.0.0.1 that never accepts: connections complete their
// handshake and then hear nothing. Closed when the owner goes.
class SilentListener {
 public:
  // Aborts the test program when the socket cannot be set up.
  SilentListener();

  uint16_t port() const { return port_; }

 private:
  util::UniqueFd fd_;
  uint16_t port_ = 0;
};

}  // namespace geodock::test
