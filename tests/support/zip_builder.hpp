// Builds small zip archives in memory for the tests of the zip checks and of reading zipped
// uploads: stored entries, with the sizes a directory declares and the zip64 end records at will.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geodock::test {

struct ZipMember {
  std::string name;
  std::string data;
  // The uncompressed size the central directory claims; the data's size when absent.
  std::optional<uint64_t> declared_size = std::nullopt;
};

struct ZipShape {
  bool zip64_end = false;  // end records in zip64 form, the 32-bit fields all ones
  std::string comment = {};
};

std::string BuildZip(const std::vector<ZipMember>& members, const ZipShape& shape = {});

}  // namespace geodock::test
