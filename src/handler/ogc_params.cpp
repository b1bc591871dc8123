/*
 * Turns raw query strings into checked values and refuses a request at the first fault it meets.
 * The Parse and Check functions that take a whole query start with DecodeQuery, which splits and
 * unescapes the pairs, then walk the pairs and hand the values to small parsers. ParseItemsParams
 * holds bbox and filter back until the walk is over, because bbox-crs and filter-lang decide how
 * they are read and may stand later in the string. EncodeCursor and DecodeCursor undo each other,
 * and LastPathSegment shares the percent decoder. No state is kept between calls.
 */
#include "handler/ogc_params.hpp"

#include <algorithm>
#include <array>
#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <cmath>

#include "handler/ogc_vocabulary.hpp"
#include "util/utf8.hpp"

namespace geodock::handler::ogc {
namespace {

util::Error Invalid(std::string_view name, std::string_view why) {
  return util::Error("invalid " + std::string(name) + ": " + std::string(why));
}

// Gives nullopt when an escape is malformed. In a query string "+" stands for a blank, in a path
// it is itself: "a+b" decodes to "a b" with `plus_is_blank` and stays "a+b" without.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank) {
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_is_blank;
  return pct->decode(opts);
}

// The name=value pairs of a query string, decoded; fails on bad escapes and repeated names.
util::Result<std::vector<QueryParam>> DecodeQuery(std::string_view query) {
  std::vector<QueryParam> params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // After the last pair the rest becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    // Doubled or trailing "&" signs are skipped, so "a=1&&b=2&" holds two pairs.
    if (pair.empty()) continue;
    // Only the first "=" divides the pair: "filter=a=1" has the value "a=1". A pair without "=" is
    // a name with an empty value.
    size_t eq = pair.find('=');
    // Decoding has to follow the splitting, so that an escaped "&" or "=" stays part of its name
    // or value.
    auto name = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!name || !value) return util::Error("malformed query string");
    // Names are compared once decoded, so "limit" and "%6Cimit" count as the same parameter.
    for (const auto& p : params) {
      if (p.name == *name) return util::Error("parameter " + *name + " is given more than once");
    }
    params.push_back({std::move(*name), std::move(*value)});
  }
  return params;
}

// Pages of features accept "geojson" as a second name for the format; the callers that pass false
// accept "json" alone.
util::Status CheckFormat(const std::string& value, bool geojson_too) {
  if (value == "json" || (geojson_too && value == "geojson")) return util::Ok();
  return Invalid("f", "the only format is json");
}

// A limit above kMaxLimit is lowered to it, while zero, signs and other text are refused.
util::Result<int64_t> ParseLimit(const std::string& text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars accepts a leading minus, so this test must come before the out-of-range case below:
  // a hugely negative number is out of range too and would otherwise turn into the maximum.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return Invalid("limit", "not a positive integer");
  if (ec == std::errc::result_out_of_range) return kMaxLimit;  // beyond the maximum: lowered
  // With only digits left and overflow dealt with, it is zero that still fails here, as "0" or
  // "000".
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
    return Invalid("limit", "not a positive integer");
  }
  return std::min(n, kMaxLimit);
}

// Four numbers (min x, min y, max x, max y) or six (with min z and max z) in CRS84. A box whose
// min x lies east of its max x crosses the antimeridian and becomes two. In another system
// (`crs84` false) the box is taken as it stands, its minimums not above its maximums.
util::Result<std::vector<store::Envelope>> ParseBBox(const std::string& text, bool crs84) {
  std::vector<double> n;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    // When no comma is left, `comma - start` is still larger than the remaining text, and substr
    // cuts it to the end.
    std::string_view part = std::string_view(text).substr(start, comma - start);
    double v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars skips no blanks and also reads "inf" and "nan", hence the isfinite test. A
    // trailing comma leaves an empty part, which is refused as well.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v))
      return Invalid("bbox", "expected four or six numbers separated by commas");
    n.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (n.size() != 4 && n.size() != 6)
    return Invalid("bbox", "expected four or six numbers separated by commas");
  // With four numbers this is 2, with six it is 3. The maximums then sit at n[3] and n[4] in the
  // six-number form, and z is dropped once its order is checked.
  const size_t hi = n.size() / 2;  // index of max x
  if (n.size() == 6 && n[2] > n[5]) return Invalid("bbox", "min z above max z");
  store::Envelope box{n[0], n[1], n[hi], n[hi + 1]};
  // Ranges depend on the system here, so just the order is checked; ApplyQuery tests the degrees
  // for EPSG 4326 after it has settled the axis order.
  if (!crs84) {
    if (box.min_x > box.max_x || box.min_y > box.max_y) return Invalid("bbox", "min above max");
    return std::vector<store::Envelope>{box};
  }
  for (double x : {box.min_x, box.max_x}) {
    if (x < -180 || x > 180) return Invalid("bbox", "longitude outside -180..180");
  }
  for (double y : {box.min_y, box.max_y}) {
    if (y < -90 || y > 90) return Invalid("bbox", "latitude outside -90..90");
  }
  if (box.min_y > box.max_y) return Invalid("bbox", "min y above max y");
  if (box.min_x <= box.max_x) return std::vector<store::Envelope>{box};
  // The box 170,-10,-170,10 becomes 170 to 180 and -180 to -170, both with y from -10 to 10.
  return std::vector<store::Envelope>{{box.min_x, box.min_y, 180, box.max_y},
                                      {-180, box.min_y, box.max_x, box.max_y}};
}

util::Result<std::vector<std::string>> ParseProperties(const std::string& text) {
  std::vector<std::string> names;
  // An empty value is a valid, empty list. Callers store it in an optional, so "properties=" stays
  // distinct from no properties parameter.
  if (text.empty()) return names;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(' '));
    // For a name of blanks the erase above has already removed everything; npos + 1 then wraps to
    // 0 and this erase has nothing left to do.
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) return Invalid("properties", "empty name in the list");
    // A repeated name keeps its first place: "b,a,b" gives b, a.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// The length is tested before any character is read, so callers may probe a string that is too
// short.
bool Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  return std::all_of(s.begin() + pos, s.begin() + pos + n,
                     [](char c) { return c >= '0' && c <= '9'; });
}

// An RFC 3339 date ("2024-03-05") or date-time ("2024-03-05T14:07:09.5Z", "...+01:00").
bool IsInstant(std::string_view s) {
  // The test is of shape, digits and separators in their places. The size test stands before s[4]
  // and s[7] because those indexes need it; the same holds for s[13] and s[16] below.
  if (!Digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' ||
      !Digits(s, 8, 2))
    return false;
  if (s.size() == 10) return true;
  if ((s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2) || s.size() < 19 || s[13] != ':' ||
      !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2))
    return false;
  size_t i = 19;
  // Index 19 is just past the seconds. A fraction needs at least one digit, so "14:07:09.Z" is
  // refused.
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // A zone is required: a time that stops after the seconds leaves this empty and fails both tests
  // below. An offset such as "+01:00" is exactly six characters.
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2) &&
         zone[3] == ':' && Digits(zone, 4, 2);
}

// An instant, or an interval "start/end" whose open ends are ".." or empty.
util::Status CheckDatetime(const std::string& text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) {
    if (IsInstant(text)) return util::Ok();
    return Invalid("datetime", "expected an RFC 3339 instant or interval");
  }
  std::string_view start = std::string_view(text).substr(0, slash);
  std::string_view end = std::string_view(text).substr(slash + 1);
  auto open = [](std::string_view s) { return s.empty() || s == ".."; };
  // One end may be open but not both: "2024-03-05/.." passes, "../.." and "/" do not. A second
  // slash ends up in `end` and fails IsInstant.
  if ((open(start) || IsInstant(start)) && (open(end) || IsInstant(end)) &&
      !(open(start) && open(end)))
    return util::Ok();
  return Invalid("datetime", "expected an RFC 3339 instant or interval");
}

// The position of a character is its six-bit value for both cursor functions, so a change of order
// would break the cursors clients already hold.
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

// Pairs that pass their check are kept in `carried` as they were sent, apart from the cursor, so
// that the link to the next page can repeat the request.
util::Result<ItemsParams> ParseItemsParams(std::string_view query) {
  auto params = DecodeQuery(query);
  if (!params) return std::move(params).error();
  ItemsParams out;
  out.limit = kDefaultLimit;
  std::optional<std::string> bbox, filter, filter_lang;
  for (auto& p : *params) {
    // Only datetime and f assign this. In the other branches it keeps its default, which the test
    // after the chain takes as success.
    util::Status st;
    if (p.name == "bbox" || p.name == "filter" || p.name == "filter-lang") {
      (p.name == "bbox" ? bbox : p.name == "filter" ? filter : filter_lang) = p.value;
    } else if (p.name == "crs" || p.name == "bbox-crs" || p.name == "filter-crs") {
      auto crs = ParseCrs(p.name, p.value);
      if (!crs) return std::move(crs).error();
      (p.name == "crs" ? out.crs : p.name == "bbox-crs" ? out.bbox_crs : out.filter_crs) = *crs;
    } else if (p.name == "limit") {
      auto limit = ParseLimit(p.value);
      if (!limit) return std::move(limit).error();
      out.limit = *limit;
    } else if (p.name == "properties") {
      auto names = ParseProperties(p.value);
      if (!names) return std::move(names).error();
      out.properties = std::move(*names);
    } else if (p.name == "cursor") {
      out.after = DecodeCursor(p.value);
      if (!out.after) return Invalid("cursor", "not a cursor of this service");
      continue;  // a next link carries a cursor of its own
    } else if (p.name == "datetime") {
      st = CheckDatetime(p.value);
    } else if (p.name == "f") {
      st = CheckFormat(p.value, true);
    } else {
      // Copied, not moved, because the same pair is moved into `carried` below.
      out.equalities.push_back(p);
    }
    if (!st) return std::move(st).error();
    out.carried.push_back(std::move(p));
  }
  if (bbox) {
    // Without bbox-crs, or with CRS84 named outright, the longitude and latitude rules apply. EPSG
    // 4326 takes the other path, since its axis order is not known yet.
    auto boxes = ParseBBox(*bbox, !out.bbox_crs || *out.bbox_crs == CrsName{});
    if (!boxes) return std::move(boxes).error();
    out.boxes = std::move(*boxes);
  }
  // The language is checked even when no filter is given; without filter-lang the filter is read
  // as text.
  if (filter_lang && *filter_lang != "cql2-text" && *filter_lang != "cql2-json") {
    return Invalid("filter-lang", "expected cql2-text or cql2-json");
  }
  if (filter) {
    auto expr = filter_lang && *filter_lang == "cql2-json" ? feature::cql2::ParseJSON(*filter)
                                                           : feature::cql2::ParseText(*filter);
    if (!expr) return std::move(expr).error();
    out.filter = std::move(*expr);
  }
  return out;
}

util::Result<CrsName> ParseCrs(std::string_view param, std::string_view uri) {
  constexpr std::string_view kEPSG = "http://www.opengis.net/def/crs/EPSG/0/";
  constexpr std::string_view kShortEPSG = "[EPSG:";
  if (uri == kCRS84 || uri == "[OGC:CRS84]") return CrsName{};
  std::string_view code;
  // The long form is tried first. In the short form the prefix match guarantees that `uri` is not
  // empty when back() is called.
  if (uri.substr(0, kEPSG.size()) == kEPSG) {
    code = uri.substr(kEPSG.size());
  } else if (uri.substr(0, kShortEPSG.size()) == kShortEPSG && uri.back() == ']') {
    // For "[EPSG:3857]" the length is 11 - 6 - 1 = 4, which leaves "3857". "[EPSG:]" leaves
    // nothing and is refused below.
    code = uri.substr(kShortEPSG.size(), uri.size() - kShortEPSG.size() - 1);
  } else {
    return Invalid(param,
                   "expected " + std::string(kCRS84) + " or " + std::string(kEPSG) + "{code}");
  }
  int n = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
  // Zero must be refused because CrsName uses it to mean CRS84. A code too large for an int fails
  // through `ec`.
  if (code.empty() || ec != std::errc() || end != code.data() + code.size() || n < 1 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Invalid(param, "an EPSG code is a positive integer");
  }
  return CrsName{n};
}

std::string CrsURI(const CrsName& crs) {
  if (crs.epsg == 0) return std::string(kCRS84);
  return "http://www.opengis.net/def/crs/EPSG/0/" + std::to_string(crs.epsg);
}

util::Result<std::optional<CrsName>> ParseItemParams(std::string_view query) {
  auto params = DecodeQuery(query);
  if (!params) return std::move(params).error();
  // Stays empty when no crs was given; a request that names CRS84 yields a CrsName with code 0
  // instead.
  std::optional<CrsName> crs;
  for (const auto& p : *params) {
    if (p.name == "crs") {
      auto name = ParseCrs(p.name, p.value);
      if (!name) return std::move(name).error();
      crs = *name;
      continue;
    }
    if (p.name != "f") return util::Error("unknown parameter " + p.name);
    if (auto st = CheckFormat(p.value, false); !st) return std::move(st).error();
  }
  return crs;
}

util::Status CheckPlainParams(std::string_view query) {
  auto params = DecodeQuery(query);
  if (!params) return std::move(params).error();
  for (const auto& p : *params) {
    if (p.name != "f") return util::Error("unknown parameter " + p.name);
    if (auto st = CheckFormat(p.value, false); !st) return st;
  }
  return util::Ok();
}

util::Result<std::optional<std::vector<std::string>>> ParseTileParams(std::string_view query) {
  auto params = DecodeQuery(query);
  if (!params) return std::move(params).error();
  // Absent and empty differ here too: nullopt without the parameter, an empty list for
  // "properties=".
  std::optional<std::vector<std::string>> properties;
  for (const auto& p : *params) {
    if (p.name == "properties") {
      auto names = ParseProperties(p.value);
      if (!names) return std::move(names).error();
      properties = std::move(*names);
    } else if (p.name == "f") {
      if (p.value != "mvt") return Invalid("f", "the only format of tiles is mvt");
    } else {
      return util::Error("unknown parameter " + p.name);
    }
  }
  return properties;
}

// Bytes enter `bits` from the right and leave from the top in groups of six. The id "7" is
// 00110111: 001101 is 13, "N"; the remaining 11 is filled up to 110000, 48, "w"; the cursor is
// "Nw". No "=" padding is written.
std::string EncodeCursor(std::string_view last_id) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  // Read as unsigned so that a byte above 127 does not spread its sign bit over the bits already
  // held.
  for (unsigned char c : last_id) {
    // At most twelve bits are still to be written at any time; older ones may fall off the top of
    // `bits` unharmed.
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kBase64Url[(bits >> count) & 63]);
    }
  }
  if (count > 0) out.push_back(kBase64Url[(bits << (6 - count)) & 63]);
  return out;
}

// Reverses EncodeCursor. For "Nw" the values 13 and 48 make 880 in twelve bits; 880 >> 4 is 55,
// the character "7", and the four bits left over are zero. An empty cursor gives an empty id, not
// nullopt.
std::optional<std::string> DecodeCursor(std::string_view cursor) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : cursor) {
    size_t v = kBase64Url.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    // One test is enough, since at most six bits wait before six more arrive and so no more than
    // one byte can be complete.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // What is left must be padding bits that are zero, fewer than one byte's worth.
  if (count >= 6 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  // A cursor names a row id, which is text the database holds: UTF-8 without zero bytes.
  for (size_t i = 0; i < out.size();) {
    // kInvalidRune marks a bad byte only when its length is 1, so an id that holds that code point
    // in its own longer encoding still passes.
    const util::Rune r = util::DecodeRune(out, i);
    if (r.cp == 0 || (r.cp == util::kInvalidRune && r.len == 1)) return std::nullopt;
    i += static_cast<size_t>(r.len);
  }
  return out;
}

std::optional<std::string> LastPathSegment(std::string_view target) {
  // The query is cut off first because it may contain slashes of its own.
  std::string_view path = target.substr(0, target.find('?'));
  // The path is split before it is decoded, so "items/a%2Fb" gives "a/b". Without a slash rfind
  // returns npos, npos + 1 is 0, and the whole path is taken.
  return PercentDecode(path.substr(path.rfind('/') + 1), false);
}

}  // namespace geodock::handler::ogc
