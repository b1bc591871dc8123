/*
 * Walks the feature's fields and appends a name and a value for each to one string. PropertiesJSON
 * settles unset and null fields itself, so AppendField sees only fields that hold a value and
 * picks the form by field type. Each helper must append exactly one complete JSON value, since
 * nothing checks the finished object.
 */
#include "formats/properties_json.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <fmt/format.h>
#include <ogr_api.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace geodock::formats {
namespace {

void AppendReal(std::string& out, double v, bool float32) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buffer[64];
  // A float32 value arrives widened to double, where 0.1 would print as 0.10000000149011612.
  // Narrowing it first gives "0.1".
  auto r = float32 ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v))
                   : std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

// True when `text` is exactly one JSON value.
bool IsJSON(std::string_view text) {
  json::Reader reader(text);
  // Skip passes over the first value, and the reader must then be at the end: "{} {}" is refused
  // because a second value follows.
  if (!reader.Skip()) return false;
  auto next = reader.Next();
  return !next.ok() && next.error().message() == "EOF";
}

// A GeoJSON export writes text that holds an object or an array as that JSON.
bool LooksLikeJSONContainer(std::string_view text) {
  // A cheap look at both ends spares ordinary text the parse. "{a}" gets past it, fails IsJSON and
  // stays a string.
  return (text.starts_with('{') && text.ends_with('}')) ||
         (text.starts_with('[') && text.ends_with(']'));
}

// "2024-01-02", "12:34:56.5", "2024-01-02T12:34:56Z", "2024-01-02T12:34:56+01:00".
void AppendDateTime(std::string& out, OGRFeatureH f, int i, OGRFieldType type) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, tz = 0;
  float second = 0;
  OGR_F_GetFieldAsDateTimeEx(f, i, &year, &month, &day, &hour, &minute, &second, &tz);
  std::string text;
  if (type != OFTTime) text += fmt::format("{:04}-{:02}-{:02}", year, month, day);
  if (type == OFTDateTime) text += 'T';
  if (type != OFTDate) {
    int whole = static_cast<int>(second);
    int millis = static_cast<int>(std::lround((second - whole) * 1000));
    // A second of 59.9996 rounds to 1000 milliseconds. Holding it at 999 writes 59.999 and avoids
    // a carry into the minutes, hours and date.
    if (millis >= 1000) millis = 999;
    text += fmt::format("{:02}:{:02}:{:02}", hour, minute, whole);
    if (millis != 0) text += fmt::format(".{:03}", millis);
    if (type == OFTDateTime && tz == 100) {
      text += 'Z';
    } else if (type == OFTDateTime && tz > 1) {
      // GDAL counts zones in quarter hours around 100 for UTC: 104 gives 60 minutes, "+01:00", and
      // 78 gives -330, "-05:30". The sign is written apart from the hours, which are 0 for an
      // offset such as -30. Flags 0 (unknown) and 1 (local time) get no suffix.
      int offset = (tz - 100) * 15;
      text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                          std::abs(offset) % 60);
    }
  }
  json::AppendString(out, text);
}

template <class T, class Append>
void AppendList(std::string& out, const T* values, int count, Append append) {
  // A count of 0 gives "[]" without touching `values`.
  out += '[';
  for (int k = 0; k < count; ++k) {
    if (k > 0) out += ',';
    append(values[k]);
  }
  out += ']';
}

void AppendField(std::string& out, OGRFeatureH f, int i, OGRFieldDefnH field) {
  OGRFieldSubType subtype = OGR_Fld_GetSubType(field);
  bool boolean = subtype == OFSTBoolean;
  int count = 0;
  switch (OGR_Fld_GetType(field)) {
    case OFTInteger:
      if (boolean) {
        out += OGR_F_GetFieldAsInteger(f, i) != 0 ? "true" : "false";
      } else {
        out += std::to_string(OGR_F_GetFieldAsInteger(f, i));
      }
      return;
    case OFTInteger64:
      out += std::to_string(OGR_F_GetFieldAsInteger64(f, i));
      return;
    case OFTReal:
      AppendReal(out, OGR_F_GetFieldAsDouble(f, i), subtype == OFSTFloat32);
      return;
    case OFTDate:
    case OFTTime:
    case OFTDateTime:
      AppendDateTime(out, f, i, OGR_Fld_GetType(field));
      return;
    case OFTIntegerList: {
      const int* values = OGR_F_GetFieldAsIntegerList(f, i, &count);
      AppendList(out, values, count,
                 [&](int v) { out += boolean ? (v != 0 ? "true" : "false") : std::to_string(v); });
      return;
    }
    case OFTInteger64List: {
      const GIntBig* values = OGR_F_GetFieldAsInteger64List(f, i, &count);
      AppendList(out, values, count, [&](GIntBig v) { out += std::to_string(v); });
      return;
    }
    case OFTRealList: {
      const double* values = OGR_F_GetFieldAsDoubleList(f, i, &count);
      AppendList(out, values, count, [&](double v) { AppendReal(out, v, subtype == OFSTFloat32); });
      return;
    }
    case OFTStringList: {
      // The list belongs to the feature and ends in a null pointer, so it is counted rather than
      // freed.
      char** values = OGR_F_GetFieldAsStringList(f, i);
      AppendList(out, values, CSLCount(values), [&](const char* v) { json::AppendString(out, v); });
      return;
    }
    case OFTBinary: {
      GByte* bytes = OGR_F_GetFieldAsBinary(f, i, &count);
      // The encoder returns a new buffer, which the pointer frees with GDAL's own function.
      std::unique_ptr<char, decltype(&VSIFree)> text(CPLBase64Encode(count, bytes), &VSIFree);
      json::AppendString(out, text.get());
      return;
    }
    default: {
      std::string_view text = OGR_F_GetFieldAsString(f, i);
      // Valid JSON goes in unquoted. A field of the JSON subtype may hold a bare 5 and stay a
      // number, while plain text "5" stays a string.
      if ((subtype == OFSTJSON || LooksLikeJSONContainer(text)) && IsJSON(text)) {
        out += text;
      } else {
        json::AppendString(out, text);
      }
      return;
    }
  }
}

}  // namespace

std::string PropertiesJSON(void* ogr_feature) {
  auto f = static_cast<OGRFeatureH>(ogr_feature);
  OGRFeatureDefnH definition = OGR_F_GetDefnRef(f);
  std::string out = "{";
  for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
    if (!OGR_F_IsFieldSet(f, i)) continue;
    OGRFieldDefnH field = OGR_FD_GetFieldDefn(definition, i);
    // The comma depends on what has been written, not on `i`: when field 0 is unset, field 1 comes
    // first and must have none before it.
    if (out.size() > 1) out += ',';
    json::AppendString(out, OGR_Fld_GetNameRef(field));
    out += ':';
    if (OGR_F_IsFieldNull(f, i)) {
      out += "null";
    } else {
      AppendField(out, f, i, field);
    }
  }
  out += '}';
  return out;
}

}  // namespace geodock::formats
