/*
 * Builds a ZIP archive in memory with its members stored uncompressed. Each member's local header
 * and data go straight to the output while its central directory entry collects in a second
 * string, which is appended once all offsets are known; the end records follow. A declared_size
 * changes only the directory's uncompressed size, while the local header keeps the real length.
 */
#include "support/zip_builder.hpp"

#include <array>

namespace geodock::test {
namespace {

// Table-driven CRC-32 as ZIP uses it, with the table built on the first call. The text "123456789"
// gives 0xCBF43926.
uint32_t Crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

// Appends the low `bytes` bytes of `v`, lowest first, and drops the rest: 0x04034b50 in 4 bytes
// becomes 50 4b 03 04, which begins with "PK".
void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string BuildZip(const std::vector<ZipMember>& members, const ZipShape& shape) {
  std::string out, directory;
  for (const ZipMember& m : members) {
    // Taken before the local header is written, since the directory entry must point at that
    // header.
    uint64_t offset = out.size();
    uint32_t crc = Crc32(m.data);
    uint64_t declared = m.declared_size.value_or(m.data.size());
    // 0xFFFFFFFF itself counts as big, because in the 32-bit field that value means that the size
    // is in the ZIP64 extra field.
    bool big = declared >= 0xFFFFFFFF;
    std::string extra;
    if (big) {
      Put(extra, 0x0001, 2);
      Put(extra, 8, 2);
      Put(extra, declared, 8);
    }
    Put(out, 0x04034b50, 4);
    Put(out, 20, 2);
    Put(out, 0, 2);
    Put(out, 0, 2);  // stored
    Put(out, 0, 2);
    Put(out, 0x21, 2);
    Put(out, crc, 4);
    Put(out, m.data.size(), 4);
    Put(out, m.data.size(), 4);
    Put(out, m.name.size(), 2);
    Put(out, 0, 2);
    out += m.name;
    out += m.data;

    Put(directory, 0x02014b50, 4);
    Put(directory, 20, 2);
    Put(directory, 20, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0x21, 2);
    Put(directory, crc, 4);
    Put(directory, m.data.size(), 4);
    Put(directory, big ? 0xFFFFFFFF : declared, 4);
    Put(directory, m.name.size(), 2);
    Put(directory, extra.size(), 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 4);
    Put(directory, offset, 4);
    directory += m.name;
    directory += extra;
  }
  uint64_t directory_offset = out.size();
  out += directory;
  if (shape.zip64_end) {
    uint64_t record = out.size();
    Put(out, 0x06064b50, 4);
    // The record's length without its signature and this field: 2+2+4+4 bytes and four 8-byte
    // values make 44.
    Put(out, 44, 8);
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, members.size(), 8);
    Put(out, members.size(), 8);
    Put(out, directory.size(), 8);
    Put(out, directory_offset, 8);
    Put(out, 0x07064b50, 4);
    Put(out, 0, 4);
    // The locator gives the position of the ZIP64 end record, saved before that record was
    // written.
    Put(out, record, 8);
    Put(out, 1, 4);
  }
  Put(out, 0x06054b50, 4);
  Put(out, 0, 2);
  Put(out, 0, 2);
  // With a ZIP64 record, all-ones values here send the reader to it for the real counts, size and
  // offset.
  Put(out, shape.zip64_end ? 0xFFFF : members.size(), 2);
  Put(out, shape.zip64_end ? 0xFFFF : members.size(), 2);
  Put(out, shape.zip64_end ? 0xFFFFFFFF : directory.size(), 4);
  Put(out, shape.zip64_end ? 0xFFFFFFFF : directory_offset, 4);
  Put(out, shape.comment.size(), 2);
  out += shape.comment;
  return out;
}

}  // namespace geodock::test
