#include "formats/format.hpp"

#include <array>
#include <cstdint>

namespace geodock::formats {
namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
// GeoPackage application ids at offset 68 of the SQLite header: "GPKG", and "GP10"/"GP11" from
// the versions before 1.2.
constexpr std::array<uint32_t, 3> kGeoPackageIds = {0x47504B47, 0x47503130, 0x47503131};
constexpr char kRecordSeparator = '\x1e';

uint32_t BigEndian32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

uint32_t LittleEndian32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

bool IsGeoPackage(std::string_view head) {
  if (head.size() < 72 || !head.starts_with(kSqliteMagic)) return false;
  uint32_t id = BigEndian32(head, 68);
  for (uint32_t known : kGeoPackageIds) {
    if (id == known) return true;
  }
  return false;
}

bool IsFlatGeobuf(std::string_view head) {
  return head.size() >= 8 && head.substr(0, 3) == "fgb" && head[3] == '\x03' &&
         head.substr(4, 3) == "fgb";
}

// The main file of a Shapefile: file code 9994 (big-endian) and version 1000 (little-endian).
bool IsShapefile(std::string_view head) {
  return head.size() >= 100 && BigEndian32(head, 0) == 9994 && LittleEndian32(head, 28) == 1000;
}

bool IsZip(std::string_view head) {
  return head.starts_with(std::string_view("PK\x03\x04", 4)) ||
         head.starts_with(std::string_view("PK\x05\x06", 4));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// Skips past the first occurrence of `end`; empty when it does not occur.
std::string_view SkipPast(std::string_view s, std::string_view end) {
  size_t at = s.find(end);
  return at == std::string_view::npos ? std::string_view{} : s.substr(at + end.size());
}

// The local name (prefix removed) of the root element, past the declaration, comments, processing
// instructions and a document type; empty when the head holds none.
std::string_view RootElementName(std::string_view s) {
  for (;;) {
    s = SkipSpace(s);
    if (!s.starts_with('<')) return {};
    if (s.starts_with("<?")) {
      s = SkipPast(s, "?>");
    } else if (s.starts_with("<!--")) {
      s = SkipPast(s, "-->");
    } else if (s.starts_with("<!")) {
      size_t close = s.find('>');
      size_t subset = s.find('[');
      s = subset < close ? SkipPast(SkipPast(s, "]"), ">") : SkipPast(s, ">");
    } else {
      s.remove_prefix(1);
      size_t end = s.find_first_of(" \t\r\n/>");
      std::string_view name = s.substr(0, end == std::string_view::npos ? s.size() : end);
      size_t colon = name.rfind(':');
      return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
  }
}

Format RecogniseXML(std::string_view text) {
  std::string_view root = RootElementName(text);
  if (root.empty()) return Format::kUnknown;
  if (root == "kml") return Format::kKML;
  if (root == "gpx") return Format::kGPX;
  if (text.find("http://www.opengis.net/gml") != std::string_view::npos) return Format::kGML;
  return Format::kUnknown;
}

// The length of the JSON value at the start of `s` (an object or array), or npos when it does not
// end within `s`. Only brackets and strings are followed: the JSON reader checks the rest.
size_t JSONValueLength(std::string_view s) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// A sequence: a second object follows the first on a later line.
Format RecogniseJSON(std::string_view text) {
  if (text.starts_with('{')) {
    size_t length = JSONValueLength(text);
    if (length != std::string_view::npos) {
      std::string_view rest = text.substr(length);
      std::string_view after = SkipSpace(rest);
      bool new_line =
          rest.substr(0, rest.size() - after.size()).find('\n') != std::string_view::npos;
      if (new_line && (after.starts_with('{') || after.starts_with(kRecordSeparator))) {
        return Format::kGeoJSONSeq;
      }
    }
  }
  return Format::kGeoJSON;
}

bool LooksLikeCSV(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string_view first_line = text.substr(0, text.find('\n'));
  return first_line.find_first_of(",;\t") != std::string_view::npos;
}

}  // namespace

Format RecogniseContent(std::string_view head) {
  if (head.size() > kHeadBytes) head = head.substr(0, kHeadBytes);
  if (head.starts_with(kSqliteMagic))
    return IsGeoPackage(head) ? Format::kGeoPackage : Format::kUnknown;
  if (IsFlatGeobuf(head)) return Format::kFlatGeobuf;
  if (IsShapefile(head)) return Format::kShapefile;
  if (IsZip(head)) return Format::kZip;

  std::string_view text = head;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.starts_with(kRecordSeparator)) return Format::kGeoJSONSeq;
  text = SkipSpace(text);
  if (text.empty()) return Format::kUnknown;
  if (text.starts_with('<')) return RecogniseXML(text);
  if (text.starts_with('{') || text.starts_with('[')) return RecogniseJSON(text);
  return LooksLikeCSV(text) ? Format::kCSV : Format::kUnknown;
}

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::kGeoJSON:
      return "GeoJSON";
    case Format::kGeoJSONSeq:
      return "GeoJSON sequence";
    case Format::kGeoPackage:
      return "GeoPackage";
    case Format::kFlatGeobuf:
      return "FlatGeobuf";
    case Format::kShapefile:
      return "Shapefile";
    case Format::kZip:
      return "zip";
    case Format::kKML:
      return "KML";
    case Format::kGML:
      return "GML";
    case Format::kGPX:
      return "GPX";
    case Format::kCSV:
      return "CSV";
    case Format::kFileGeodatabase:
      return "File Geodatabase";
    case Format::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace geodock::formats
