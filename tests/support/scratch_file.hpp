// ScratchFile: a temporary file with given contents that is removed when the test is done, for
// settings that name a file (the token files).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "util/fd.hpp"

namespace geodock::test {

class ScratchFile {
 public:
  explicit ScratchFile(std::string_view contents) {
    char tmpl[] = "/tmp/geodock-scratch.XXXXXX";
    util::UniqueFd fd(::mkstemp(tmpl));
    path_ = tmpl;
    util::WriteAll(fd.Get(), contents);
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace geodock::test
