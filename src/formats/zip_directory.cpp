/*
 * Turns the raw bytes of a zip file's tail and central directory into entries, and decides from
 * their names what the archive holds. The three public functions build on each other: FindZipEnd
 * locates the directory, ParseZipDirectory decodes the bytes found there, and CheckZipEntries
 * applies the limits and picks the content. They share no state, so the caller reads the bytes and
 * hands each result on. Numbers are decoded by LittleEndian, which tests no bounds, so the length
 * has to be tested before a field is read.
 */
#include "formats/zip_directory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "feature/quote.hpp"

namespace geodock::formats {
namespace {

// Signatures as LittleEndian returns them: the end record starts with the bytes 50 4b 05 06 ("PK",
// 5, 6), which read back as 0x06054b50.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
// Sizes of the fixed parts. The end record is followed by a comment, and a directory entry by its
// name, extra field and comment, so for these two the size is a minimum.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kEntrySize = 46;
constexpr uint16_t kZip64ExtraId = 0x0001;

// Starts at the last byte, so the first one ends up lowest: bytes 34 12 give 0x12, then 0x1234.
// The cast keeps a char above 0x7F from being sign-extended over the higher bits. `at + bytes`
// must not exceed `s.size()`.
uint64_t LittleEndian(std::string_view s, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t U16(std::string_view s, size_t at) { return LittleEndian(s, at, 2); }
uint32_t U32(std::string_view s, size_t at) { return LittleEndian(s, at, 4); }
uint64_t U64(std::string_view s, size_t at) { return LittleEndian(s, at, 8); }

// Adds the "zip: " prefix, so callers pass the bare message.
util::Error ZipError(std::string_view what) { return util::Error(fmt::format("zip: {}", what)); }

// Reads the zip64 end record that the locator just before the end record at `at` points to.
util::Result<ZipEnd> ReadZip64End(std::string_view tail, uint64_t file_size, size_t at) {
  // The locator has a fixed size and sits directly before the end record, so its place follows
  // from `at`. Testing `at` first keeps the subtraction from wrapping.
  if (at < kZip64LocatorSize || U32(tail, at - kZip64LocatorSize) != kZip64LocatorSignature) {
    return ZipError("zip64 end record locator missing");
  }
  uint64_t record = U64(tail, at - kZip64LocatorSize + 8);
  // The locator counts from the start of the file, `tail` from its own start. For a file of 100000
  // bytes and a tail of 65633, tail_start is 34367, and a record at 90000 is found at r = 55633.
  uint64_t tail_start = file_size - tail.size();
  if (record < tail_start || record - tail_start + kZip64EndSize > tail.size()) {
    return ZipError("zip64 end record outside the file");
  }
  size_t r = record - tail_start;
  if (U32(tail, r) != kZip64EndSignature) return ZipError("zip64 end record missing");
  if (U32(tail, r + 16) != 0 || U32(tail, r + 20) != 0) {
    return ZipError("archives split over several disks are not accepted");
  }
  return ZipEnd{.directory_offset = U64(tail, r + 48),
                .directory_size = U64(tail, r + 40),
                .entry_count = U64(tail, r + 32)};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // This form of std::equal returns false for different lengths. std::tolower is undefined for
  // negative values other than EOF, hence the casts.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  // The length is tested first because the subtraction would wrap for a shorter `s`, and substr
  // throws on a start past the end.
  return s.size() >= suffix.size() &&
         EqualsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// True for a name that would land outside the folder it is unpacked into.
bool LeavesFolder(std::string_view name) {
  // A NUL would end the name early in C functions, which would then see a different path from the
  // one checked here.
  if (name.empty() || name.find('\0') != std::string_view::npos) return true;
  if (name.front() == '/' || name.front() == '\\') return true;
  // Tests just the second character, so "a:b.txt" is refused along with "C:/x".
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  size_t start = 0;
  // Takes one path part per turn. "a/../b" is refused even though it stays inside, while "a..b/c"
  // passes, since a part must equal ".." as a whole. After a trailing slash `start` equals the
  // size, which substr accepts and answers with an empty part.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The ".gdb/" folder prefix of `name` ("data/roads.gdb/"), or empty.
std::string_view GeodatabaseFolder(std::string_view name) {
  // Stops at the first part that ends in .gdb: "data/Roads.GDB/a.gdbtable" gives
  // "data/Roads.GDB/". A slash must follow the part, so a plain file "roads.gdb" gives nothing.
  // The result is a view into `name` and must not outlive it.
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) return {};
    if (EndsWithIgnoringCase(name.substr(start, end - start), ".gdb"))
      return name.substr(0, end + 1);
    start = end + 1;
  }
}

// Cuts at the last dot, so "roads.shp.xml" becomes "roads.shp". A dot before the last slash
// belongs to a folder, and "v1.2/roads" comes back whole.
std::string_view WithoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return name;
  return name.substr(0, dot);
}

util::Result<ZipContent> GeodatabaseContent(const std::vector<const ZipEntry*>& files) {
  ZipContent content;
  content.kind = ZipContent::Kind::kFileGeodatabase;
  for (const ZipEntry* e : files) {
    std::string_view folder = GeodatabaseFolder(e->name);
    if (folder.empty()) continue;
    // The first folder found sets the reference. The comparison is exact, so "A.gdb/" and "a.gdb/"
    // count as two folders.
    if (content.main.empty()) {
      content.main = folder;
    } else if (folder != content.main) {
      return ZipError(fmt::format("holds several .gdb folders ({}, {}): one per upload",
                                  feature::QuoteText(content.main), feature::QuoteText(folder)));
    }
    content.members.push_back(e->name);
  }
  return content;
}

util::Result<ZipContent> ShapefileContent(const std::vector<const ZipEntry*>& files,
                                          const std::string& shp) {
  std::string_view base = WithoutExtension(shp);
  ZipContent content;
  content.kind = ZipContent::Kind::kShapefile;
  content.main = shp;
  bool has_shx = false;
  bool has_dbf = false;
  for (const ZipEntry* e : files) {
    // Compares the whole path without its extension, with case: for "d/roads.shp", the entry
    // "d/roads.dbf" belongs to the set, but "roads.dbf" and "d/Roads.dbf" do not.
    if (WithoutExtension(e->name) != base) continue;
    content.members.push_back(e->name);
    has_shx = has_shx || EndsWithIgnoringCase(e->name, ".shx");
    has_dbf = has_dbf || EndsWithIgnoringCase(e->name, ".dbf");
  }
  // When both are missing, the message names just the .shx.
  if (!has_shx || !has_dbf) {
    return ZipError(
        fmt::format("{} comes without its {}", feature::QuoteText(shp), has_shx ? ".dbf" : ".shx"));
  }
  return content;
}

}  // namespace

util::Result<ZipEnd> FindZipEnd(std::string_view tail, uint64_t file_size) {
  // Without this test `file_size - tail.size()` would wrap further down.
  if (tail.size() > file_size) return ZipError("tail longer than the file");
  if (tail.size() >= kEndSize) {
    // The comment length is a 16-bit field, so the record starts at most 22 + 65535 bytes before
    // the end. For a tail of kZipTailBytes (65633), `lowest` is 76.
    size_t lowest = tail.size() > kEndSize + 0xFFFF ? tail.size() - kEndSize - 0xFFFF : 0;
    // Searches backwards from the last place where a whole record fits. The comparison comes
    // before the decrement, so `lowest` itself is tried and the loop also ends correctly when it
    // is 0.
    for (size_t at = tail.size() - kEndSize + 1; at-- > lowest;) {
      if (U32(tail, at) != kEndSignature) continue;
      if (at + kEndSize + U16(tail, at + 20) > tail.size()) continue;  // comment overruns
      if (U16(tail, at + 4) != 0 || U16(tail, at + 6) != 0) {
        if (U16(tail, at + 4) != 0xFFFF && U16(tail, at + 6) != 0xFFFF) {
          return ZipError("archives split over several disks are not accepted");
        }
      }
      ZipEnd end{.directory_offset = U32(tail, at + 16),
                 .directory_size = U32(tail, at + 12),
                 .entry_count = U16(tail, at + 10)};
      // A field at its largest value means that the real number is in the zip64 record: 70000
      // entries do not fit 16 bits. One such field is enough for all three values to be taken from
      // there.
      if (end.entry_count == 0xFFFF || end.directory_size == 0xFFFFFFFF ||
          end.directory_offset == 0xFFFFFFFF) {
        auto zip64 = ReadZip64End(tail, file_size, at);
        if (!zip64) return zip64.error();
        end = *zip64;
      }
      // The directory must end no later than the end record starts. Subtracting avoids the
      // overflow that offset + size could have: with the record at 1000 and an offset of 900, a
      // size of 200 exceeds the remaining 100.
      uint64_t end_offset = file_size - tail.size() + at;
      if (end.directory_offset > end_offset ||
          end.directory_size > end_offset - end.directory_offset) {
        return ZipError("central directory outside the file");
      }
      return end;
    }
  }
  // Also reached for a tail of under 22 bytes, such as that of an empty file.
  return ZipError("no central directory: not a zip file, or a truncated one");
}

util::Result<std::vector<ZipEntry>> ParseZipDirectory(std::string_view directory,
                                                      const ZipEnd& end) {
  std::vector<ZipEntry> entries;
  // `at` moves on only after the lengths of an entry have been tested, so it never passes
  // directory.size() and the subtractions below cannot wrap.
  size_t at = 0;
  for (uint64_t i = 0; i < end.entry_count; ++i) {
    if (directory.size() - at < kEntrySize || U32(directory, at) != kEntrySignature) {
      return ZipError(fmt::format("central directory entry {} is truncated or malformed", i + 1));
    }
    size_t name_size = U16(directory, at + 28);
    size_t extra_size = U16(directory, at + 30);
    size_t comment_size = U16(directory, at + 32);
    if (directory.size() - at - kEntrySize < name_size + extra_size + comment_size) {
      return ZipError(fmt::format("central directory entry {} is truncated", i + 1));
    }
    ZipEntry entry{.name = std::string(directory.substr(at + kEntrySize, name_size)),
                   .compressed_size = U32(directory, at + 20),
                   .uncompressed_size = U32(directory, at + 24),
                   .method = U16(directory, at + 10),
                   .encrypted = (U16(directory, at + 8) & 1) != 0};
    // Sizes that do not fit 32 bits are in the zip64 extra field, in this order.
    std::string_view extra = directory.substr(at + kEntrySize + name_size, extra_size);
    // Each block is a 2-byte id, a 2-byte size and that many bytes. A block that claims more than
    // is left ends the walk without an error.
    while (extra.size() >= 4) {
      size_t size = U16(extra, 2);
      if (size > extra.size() - 4) break;
      if (U16(extra, 0) == kZip64ExtraId) {
        std::string_view values = extra.substr(4, size);
        // Only sizes marked 0xFFFFFFFF have a value here. If the uncompressed size fitted 32 bits,
        // the first 8 bytes are therefore the compressed size, which is why the prefix is removed
        // per value read.
        for (uint64_t* field : {&entry.uncompressed_size, &entry.compressed_size}) {
          if (*field != 0xFFFFFFFF) continue;
          if (values.size() < 8) return ZipError("zip64 extra field is truncated");
          *field = U64(values, 0);
          values.remove_prefix(8);
        }
      }
      extra.remove_prefix(4 + size);
    }
    entries.push_back(std::move(entry));
    at += kEntrySize + name_size + extra_size + comment_size;
  }
  return entries;
}

util::Result<ZipContent> CheckZipEntries(const std::vector<ZipEntry>& entries,
                                         const ZipLimits& limits) {
  if (entries.size() > limits.max_entries) {
    return ZipError(fmt::format("more than {} entries", limits.max_entries));
  }
  uint64_t total = 0;
  // Pointers into `entries`, used only during this call; the result holds copies of the names.
  std::vector<const ZipEntry*> files;
  for (const ZipEntry& e : entries) {
    if (LeavesFolder(e.name)) {
      return ZipError(fmt::format("entry name {} is absolute or leaves the archive",
                                  feature::QuoteText(e.name)));
    }
    // `total` never exceeds the limit, so the subtraction cannot wrap and the sum cannot overflow.
    // With a limit of 100 and 60 counted, 40 more pass and 41 are refused.
    if (e.uncompressed_size > limits.max_unzipped_bytes - total) {
      return ZipError(fmt::format("unpacks to more than {} bytes", limits.max_unzipped_bytes));
    }
    total += e.uncompressed_size;
    // Directory entries have to pass the name and size checks above, but not the ones below.
    if (e.is_directory()) continue;
    if (e.encrypted) {
      return ZipError(fmt::format("entry {} is encrypted", feature::QuoteText(e.name)));
    }
    if (e.method != 0 && e.method != 8) {
      return ZipError(
          fmt::format("entry {} uses compression method {}: only stored and "
                      "deflated entries are read",
                      feature::QuoteText(e.name), e.method));
    }
    if (EndsWithIgnoringCase(e.name, ".zip")) {
      return ZipError(fmt::format("holds another zip ({}): nested archives are not read",
                                  feature::QuoteText(e.name)));
    }
    files.push_back(&e);
  }

  // A .gdb folder wins over everything else: a .shp outside it is not an error but stays packed.
  if (std::any_of(files.begin(), files.end(),
                  [](const ZipEntry* e) { return !GeodatabaseFolder(e->name).empty(); })) {
    return GeodatabaseContent(files);
  }
  std::vector<std::string> shapefiles;
  for (const ZipEntry* e : files) {
    if (EndsWithIgnoringCase(e->name, ".shp")) shapefiles.push_back(e->name);
  }
  if (shapefiles.size() > 1) {
    return ZipError(fmt::format("holds several shapefiles ({}, {}, ...): one per upload",
                                feature::QuoteText(shapefiles[0]),
                                feature::QuoteText(shapefiles[1])));
  }
  if (shapefiles.size() == 1) return ShapefileContent(files, shapefiles[0]);
  // A zip with nothing but directories ends here too, with "holds 0 files".
  if (files.size() != 1) {
    return ZipError(
        fmt::format("holds {} files: expected one file, one Shapefile set or one .gdb "
                    "folder",
                    files.size()));
  }
  return ZipContent{
      .kind = ZipContent::Kind::kSingleFile, .main = files[0]->name, .members = {files[0]->name}};
}

}  // namespace geodock::formats
