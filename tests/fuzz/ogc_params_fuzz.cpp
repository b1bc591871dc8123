// Fuzzes the query parameters of the feature read routes and their paging cursor. Any query is
// either refused or gives a limit in range and boxes with ordered corners (on the globe in
// CRS84); a cursor decodes back to the id it was made from; an accepted query's carried
// parameters parse again to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "handler/ogc_params.hpp"
#include "util/utf8.hpp"

namespace {

// True for text a row id can be: valid UTF-8 without zero bytes.
bool CanBeRowId(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const geodock::util::Rune r = geodock::util::DecodeRune(text, i);
    if (r.cp == 0 || (r.cp == geodock::util::kInvalidRune && r.len == 1)) return false;
    i += static_cast<size_t>(r.len);
  }
  return true;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 c == '-' || c == '_' || c == '.' || c == ',';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// The query a next link would carry: every parameter but the cursor, escaped afresh.
std::string Requery(const geodock::handler::ogc::ItemsParams& params) {
  std::string out;
  for (const auto& p : params.carried) {
    if (!out.empty()) out += '&';
    AppendEscaped(out, p.name);
    out += '=';
    AppendEscaped(out, p.value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ogc = geodock::handler::ogc;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto params = ogc::ParseItemsParams(text);
  if (params.ok()) {
    Check(params->limit >= 1 && params->limit <= 10000);
    const bool crs84 = !params->bbox_crs || params->bbox_crs->epsg == 0;
    for (const auto& box : params->boxes) {
      Check(box.min_x <= box.max_x && box.min_y <= box.max_y);
      if (!crs84) continue;  // another system's box is taken as it stands
      Check(-180 <= box.min_x && box.max_x <= 180 && -90 <= box.min_y && box.max_y <= 90);
    }
    auto again = ogc::ParseItemsParams(Requery(*params));
    Check(again.ok());
    Check(again->limit == params->limit && again->boxes.size() == params->boxes.size());
  }
  (void)ogc::CheckPlainParams(text);
  (void)ogc::LastPathSegment(text);

  (void)ogc::DecodeCursor(text);
  // A cursor carries a row id back: any text a row id can be (UTF-8 without zero bytes), and
  // nothing else.
  auto round = ogc::DecodeCursor(ogc::EncodeCursor(text));
  Check(round ? *round == text : !CanBeRowId(text));
  return 0;
}
