/*
 * Blocks SIGINT and SIGTERM so that they stay pending until sigwait collects them.
 */
#include "util/stop_signals.hpp"

#include <pthread.h>

namespace geodock::util {

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

StopSignals::~StopSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int StopSignals::Wait() const {
  for (;;) {
    int signal = 0;
    // sigwait returns an error number instead of setting errno; a nonzero result leaves no signal
    // to report, so the wait restarts.
    if (::sigwait(&set_, &signal) == 0) return signal;
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal";
  }
}

}  // namespace geodock::util
