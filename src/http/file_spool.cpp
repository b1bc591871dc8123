/*
 * Collects uploaded bytes per part, first in memory blocks and then, once the form's shared budget
 * would be exceeded, in an unlinked temporary file. FileSpool decides where the bytes go and keeps
 * the running total of those in memory; FilePart stores them and moves its earlier content over on
 * its first spill. A part on disk stays there. Each reader keeps its own offset, so opening a part
 * again starts from the beginning.
 */
#include "http/file_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace geodock::http {
namespace {

constexpr size_t kBlockSize = 1 << 20;

// `what` and the reason of the current errno, e.g. "write to temporary file: No space left on
// device".
util::Error SystemError(std::string_view what) {
  return util::Error(std::string(what) + ": " + std::system_category().message(errno));
}

// An unlinked temporary file, gone when closed. Fails with the reason the last attempt gave.
util::Result<util::UniqueFd> OpenTempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmp = dir && *dir ? dir : "/tmp";
  util::UniqueFd fd(::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // Not every file system offers unnamed files: a named one, unlinked at once.
  std::string path = tmp + "/geodock-upload.XXXXXX";
  // mkostemp replaces the X's inside `path` itself, so the unlink below names the file actually
  // created.
  fd.Reset(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd) return SystemError("create temporary file");
  ::unlink(path.c_str());
  return fd;
}

class MemoryReader : public util::BodyReader {
 public:
  explicit MemoryReader(const std::vector<std::string>& blocks) : blocks_(blocks) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    // Steps over used-up blocks first, so that for a nonzero `n` a result of 0 means the end of
    // the content.
    while (block_ < blocks_.size() && offset_ == blocks_[block_].size()) {
      ++block_;
      offset_ = 0;
    }
    if (block_ == blocks_.size()) return size_t{0};
    size_t k = std::min(n, blocks_[block_].size() - offset_);
    std::copy_n(blocks_[block_].data() + offset_, k, buf);
    offset_ += k;
    return k;
  }

 private:
  const std::vector<std::string>& blocks_;
  size_t block_ = 0;
  size_t offset_ = 0;
};

class FileReader : public util::BodyReader {
 public:
  FileReader(int fd, size_t size) : fd_(fd), size_(size) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, size_ - offset_);
    if (n == 0) return size_t{0};
    // pread leaves the descriptor's file position alone, so several readers can share the part's
    // descriptor.
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset_));
    if (got < 0) return util::Error("read upload file failed");
    offset_ += static_cast<size_t>(got);
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace

FilePart::FilePart(std::string name, std::string filename)
    : name_(std::move(name)), filename_(std::move(filename)) {}

util::Status FilePart::SpillToFile() {
  auto fd = OpenTempFile();
  if (!fd.ok()) return fd.error();
  fd_ = std::move(*fd);
  std::vector<std::string> held = std::move(blocks_);
  blocks_.clear();
  // Append counts the bytes again and writes at offset `size_`, so the replay must start from 0;
  // with `fd_` set they go to the file.
  size_ = 0;
  for (const auto& block : held) {
    if (auto st = Append(block, false); !st.ok()) return st;
  }
  return util::Ok();
}

util::Status FilePart::Append(std::string_view bytes, bool spill) {
  if (spill && !fd_) {
    if (auto st = SpillToFile(); !st.ok()) return st;
  }
  if (!fd_) {
    size_ += bytes.size();
    while (!bytes.empty()) {
      // A 1.5 MiB append to an empty part fills one block and half of a second; the next append
      // tops up that half first.
      if (blocks_.empty() || blocks_.back().size() == kBlockSize) {
        blocks_.emplace_back().reserve(kBlockSize);
      }
      size_t k = std::min(bytes.size(), kBlockSize - blocks_.back().size());
      blocks_.back().append(bytes.substr(0, k));
      bytes.remove_prefix(k);
    }
    return util::Ok();
  }
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_.Get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write to temporary file");
    }
    size_ += static_cast<size_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return util::Ok();
}

std::unique_ptr<util::BodyReader> FilePart::Open() const {
  if (fd_) return std::make_unique<FileReader>(fd_.Get(), size_);
  return std::make_unique<MemoryReader>(blocks_);
}

util::Status FileSpool::Append(FilePart& part, std::string_view bytes) {
  // With a 64 MiB budget and parts holding 40 and 20 MiB, 5 more for the second make 65: it moves
  // to disk and the total falls to 40. A total of exactly 64 stays in memory.
  bool spill = part.on_disk() || in_memory_ + bytes.size() > budget_;
  if (!spill) in_memory_ += bytes.size();
  // The part's bytes held so far leave memory with it.
  if (spill && !part.on_disk()) in_memory_ -= part.size();
  return part.Append(bytes, spill);
}

}  // namespace geodock::http
