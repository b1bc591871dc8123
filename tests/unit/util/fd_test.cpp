#include "util/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <utility>

namespace geodock::util {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a new pipe, each owned.
std::pair<UniqueFd, UniqueFd> Pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(UniqueFdTest, ClosesItsDescriptorExactlyOnceWhereverOwnershipEnds) {
  auto [read_end, write_end] = Pipe();
  const int fd = write_end.Get();

  UniqueFd moved(std::move(write_end));
  EXPECT_FALSE(write_end.Valid());
  EXPECT_EQ(moved.Get(), fd);
  {
    UniqueFd target;
    target = std::move(moved);
    EXPECT_FALSE(moved.Valid());
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd)) << "the last owner closes on destruction";

  // The descriptor number is free again; the emptied owners must not close whoever gets it.
  auto [r2, w2] = Pipe();
  moved.Reset();
  write_end.Reset();
  EXPECT_TRUE(IsOpen(r2.Get()));
  EXPECT_TRUE(IsOpen(w2.Get()));
}

TEST(UniqueFdTest, MoveAssignmentAndResetCloseTheDescriptorTheyReplace) {
  auto [a, b] = Pipe();
  auto [c, d] = Pipe();
  const int old_a = a.Get();
  a = std::move(c);
  EXPECT_FALSE(IsOpen(old_a));
  const int old_b = b.Get();
  b.Reset(d.Release());
  EXPECT_FALSE(IsOpen(old_b));
  EXPECT_FALSE(d.Valid());
  EXPECT_TRUE(IsOpen(b.Get()));

  a = std::move(a);  // self-assignment keeps the descriptor
  EXPECT_TRUE(IsOpen(a.Get()));

  const int released = a.Release();
  EXPECT_TRUE(IsOpen(released)) << "Release hands the descriptor over unclosed";
  ::close(released);
}

TEST(UniqueFdTest, NegativeDescriptorsMeanNone) {
  UniqueFd none(-5);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Get(), -1);
}

void IgnoreSignal(int) {}

// A large text through a pipe that fills up, while the writer is interrupted by signals without
// SA_RESTART: short writes and EINTR both happen, and every byte must still arrive in order.
TEST(WriteAllTest, DeliversEveryByteThroughShortWritesAndInterruptions) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  auto [read_end, write_end] = Pipe();
  std::string text(1 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);

  std::thread writer([&, fd = write_end.Get()] { WriteAll(fd, text); });
  const pthread_t writer_handle = writer.native_handle();
  std::string got;
  char buf[4096];
  for (int round = 0; got.size() < text.size(); ++round) {
    if (round % 16 == 0) ::pthread_kill(writer_handle, SIGUSR1);
    pollfd p{read_end.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the writer stopped after " << got.size() << " bytes";
    ssize_t n = ::read(read_end.Get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(got == text);
}

TEST(EventFdTest, SignalMakesItReadable) {
  auto fd = OpenEventFd();
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  pollfd p{fd->Get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  SignalEventFd(fd->Get());
  SignalEventFd(fd->Get());
  EXPECT_EQ(::poll(&p, 1, 0), 1);
}

}  // namespace
}  // namespace geodock::util
