// Running out of file descriptors on purpose, for tests of what fails cleanly when none is left,
// and making room for many, for tests that hold thousands of connections.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "util/fd.hpp"

namespace geodock::test {

// While alive, the process can open no further descriptor: the soft limit is lowered and every
// remaining slot below it is taken. Both are given back on destruction.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
      util::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) break;
      held_.push_back(std::move(fd));
    }
  }
  ~DescriptorsExhausted() {
    held_.clear();
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
  std::vector<util::UniqueFd> held_;
};

// While alive, the soft descriptor limit of this process (and of the processes it starts) is at
// least `want`, or as close to it as the hard limit allows. Restored on destruction.
class DescriptorLimitRaised {
 public:
  explicit DescriptorLimitRaised(rlim_t want) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit raised = saved_;
    raised.rlim_cur = std::max(saved_.rlim_cur, std::min(want, saved_.rlim_max));
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    limit_ = raised.rlim_cur;
  }
  ~DescriptorLimitRaised() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }
  DescriptorLimitRaised(const DescriptorLimitRaised&) = delete;
  DescriptorLimitRaised& operator=(const DescriptorLimitRaised&) = delete;

  rlim_t limit() const { return limit_; }

 private:
  rlimit saved_{};
  rlim_t limit_ = 0;
};

}  // namespace geodock::test
