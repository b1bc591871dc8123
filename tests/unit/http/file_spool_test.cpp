// The file spool's failures: a part that cannot move to disk reports the system's reason, and the
// multipart parser passes it on unchanged.
#include "http/file_spool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "http/multipart.hpp"

namespace geodock::http {
namespace {

// Points TMPDIR at `dir` until the end of the scope.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir, 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(FileSpoolTest, NoTemporaryFileGivesTheReason) {
  ScopedTmpdir missing("/nonexistent/spool");
  const std::string want = "create temporary file: No such file or directory";

  FileSpool spool(4);
  FilePart part("file", "a.json");
  ASSERT_TRUE(spool.Append(part, "abc").ok()) << "within the budget, nothing touches the disk";
  auto st = spool.Append(part, "defg");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), want);

  MultipartLimits limits;
  limits.file_memory = 0;
  MultipartParser parser("B", limits);
  auto fed = parser.Feed(
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nxyz\r\n--B--");
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error().message(), want);
}

TEST(FileSpoolTest, FailedWriteGivesTheReason) {
  // A file size limit makes the write fail with EFBIG instead of stopping the process.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  FileSpool spool(0);
  FilePart part("file", "a.json");
  auto st = spool.Append(part, std::string(8192, 'x'));

  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "write to temporary file: File too large");
}

}  // namespace
}  // namespace geodock::http
