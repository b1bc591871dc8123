// The file parts of a multipart form: their content stays in memory up to a budget shared by all
// parts of one form, and goes to unlinked temporary files beyond it. The multipart parser fills
// them; upload handlers read them back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.hpp"
#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::http {

// File bytes of one form held in memory, all parts together, before the rest goes to disk.
constexpr size_t kFileMemoryBudget = 64 << 20;

// A file part's content: in memory, or in an unlinked temporary file that disappears when the
// part is destroyed (or the process ends).
class FilePart {
 public:
  FilePart(std::string name, std::string filename);

  const std::string& name() const { return name_; }
  const std::string& filename() const { return filename_; }
  size_t size() const { return size_; }
  bool on_disk() const { return fd_.Valid(); }
  // The temporary file's descriptor while the content is on disk (-1 otherwise), still owned by
  // the part: for readers that open the content by a path, /proc/self/fd/N.
  int descriptor() const { return fd_.Get(); }

  // A reader over the whole content from its start; the part must outlive it.
  std::unique_ptr<util::BodyReader> Open() const;

 private:
  friend class FileSpool;

  // Appends bytes; `spill` moves the content to a temporary file first. Fails with
  // "create temporary file: <reason>" or "write to temporary file: <reason>".
  util::Status Append(std::string_view bytes, bool spill);
  util::Status SpillToFile();

  std::string name_;
  std::string filename_;
  // Held in blocks of fixed capacity, so growing never copies (or briefly doubles) the content.
  std::vector<std::string> blocks_;
  util::UniqueFd fd_;  // the temporary file, once the content has moved there
  size_t size_ = 0;
};

// Keeps the file parts of one form within a memory budget: the part whose bytes would take the
// total beyond it moves to a temporary file, with all it holds and all it gets later.
class FileSpool {
 public:
  explicit FileSpool(size_t memory_budget = kFileMemoryBudget) : budget_(memory_budget) {}

  // Appends `bytes` to `part`; fails as FilePart's writes do (the reason is the system's).
  util::Status Append(FilePart& part, std::string_view bytes);

 private:
  size_t budget_;
  size_t in_memory_ = 0;
};

}  // namespace geodock::http
