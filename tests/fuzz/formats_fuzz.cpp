// Fuzzes what an upload passes before GDAL sees it: format recognition, and the zip directory
// reader and checks. Recognition looks at the head only; a directory that is found lies inside
// the file; an accepted zip stays within its limits and unpacks only names of its own that stay
// inside the folder they are unpacked into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "formats/format.hpp"
#include "formats/zip_directory.hpp"

namespace {

using geodock::formats::CheckZipEntries;
using geodock::formats::FindZipEnd;
using geodock::formats::Format;
using geodock::formats::kHeadBytes;
using geodock::formats::kZipTailBytes;
using geodock::formats::ParseZipDirectory;
using geodock::formats::RecogniseContent;
using geodock::formats::ZipLimits;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool StaysInside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  std::string padded = "/" + std::string(name) + "/";
  for (char& c : padded) {
    if (c == '\\') c = '/';
  }
  return padded.find("/../") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Format format = RecogniseContent(input);
  Check(format == RecogniseContent(input.substr(0, kHeadBytes)));

  std::string_view tail = input.substr(size > kZipTailBytes ? size - kZipTailBytes : 0);
  auto end = FindZipEnd(tail, size);
  if (!end) return 0;
  Check(end->directory_offset <= size && end->directory_size <= size - end->directory_offset);
  auto entries = ParseZipDirectory(input.substr(end->directory_offset, end->directory_size), *end);
  if (!entries) return 0;
  Check(entries->size() <= end->entry_count);

  const ZipLimits limits{.max_unzipped_bytes = 1 << 20, .max_entries = 50};
  auto content = CheckZipEntries(*entries, limits);
  if (!content) return 0;
  Check(entries->size() <= limits.max_entries);
  uint64_t total = 0;
  std::set<std::string> names;
  for (const auto& e : *entries) {
    total += e.uncompressed_size;
    names.insert(e.name);
    Check(StaysInside(e.name));
  }
  Check(total <= limits.max_unzipped_bytes);
  Check(!content->main.empty() && !content->members.empty());
  for (const std::string& member : content->members) {
    Check(names.count(member) == 1 && !member.ends_with('/'));
  }
  return 0;
}
