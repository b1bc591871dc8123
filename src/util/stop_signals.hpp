// StopSignals: SIGINT and SIGTERM taken out of the signal handlers' hands and received as plain
// values by a thread that waits for them. main makes one before it starts any thread, so every
// thread inherits the blocked mask and none is interrupted.
#pragma once

#include <signal.h>

namespace geodock::util {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it starts later) and
  // resets their disposition, which a shell may have set to "ignore" for a background job.
  StopSignals();
  // Restores the calling thread's previous mask.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for the next SIGINT or SIGTERM sent to the process and returns its number.
  int Wait() const;

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

// "SIGINT" or "SIGTERM"; "signal" for any other number.
const char* SignalName(int signal);

}  // namespace geodock::util
