// A private temporary folder for one upload (mode 0700), removed with everything in it when its
// owner goes. The file source puts the upload and what a zip unpacks to in it.
#pragma once

#include <filesystem>
#include <utility>

#include "util/result.hpp"

namespace geodock::formats {

class TempFolder {
 public:
  // Makes a new folder "geodock-upload.XXXXXX" under `root`. Fails with the system's reason.
  static util::Result<TempFolder> Create(const std::filesystem::path& root);

  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace geodock::formats
