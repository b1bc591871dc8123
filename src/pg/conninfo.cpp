/*
 * Turns connection text into the keyword/value pairs used to connect. The text is first sorted by
 * form, URL or key=value, and rewritten without the pool settings, which libpq would reject as
 * unknown. What remains goes through libpq's parser, which is the only judge of validity: the
 * stripping step passes malformed text on instead of reporting it.
 */
#include "pg/conninfo.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "pg/error.hpp"

namespace geodock::pg {
namespace {

bool IsPoolParam(std::string_view key) {
  return std::find(std::begin(kPoolParams), std::end(kPoolParams), key) != std::end(kPoolParams);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsURL(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string StripFromURL(std::string_view text) {
  size_t q = text.find('?');
  if (q == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, q));
  std::string_view query = text.substr(q + 1);
  char sep = '?';
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (param.empty() || IsPoolParam(param.substr(0, param.find('=')))) continue;
    out.push_back(sep);
    out.append(param);
    sep = '&';
  }
  return out;
}

// Key=value text, tokenized by libpq's rules: blanks around "=", values bare or in single
// quotes, a backslash escaping the next character in either form.
std::string StripFromKeyValue(std::string_view text) {
  // Kept pairs are copied as written, quotes and inner blanks included, and joined by one blank:
  // "host = db pool_max_conns=5 port=5432" becomes "host = db port=5432".
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) break;
    size_t start = i;
    while (i < n && text[i] != '=' && !IsSpace(text[i])) ++i;
    std::string_view key = text.substr(start, i - start);
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || text[i] != '=') return std::string(text);
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i < n && text[i] == '\'') {
      ++i;
      while (i < n && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
      // Reached when the closing quote is missing, also when a final backslash stepped `i` beyond
      // the end.
      if (i >= n) return std::string(text);
      ++i;
    } else {
      while (i < n && !IsSpace(text[i])) i += text[i] == '\\' ? 2 : 1;
      // A backslash as the last character moves `i` to n + 1, so it is brought back to the end.
      i = std::min(i, n);
    }
    if (IsPoolParam(key)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(start, i - start));
  }
  return out;
}

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
struct MemFree {
  void operator()(char* p) const { PQfreemem(p); }
};

}  // namespace

std::string StripPoolParams(std::string_view text) {
  return IsURL(text) ? StripFromURL(text) : StripFromKeyValue(text);
}

util::Result<ConnOptions> ParseConnInfo(std::string_view text) {
  std::string stripped = StripPoolParams(text);
  char* raw_err = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> opts(PQconninfoParse(stripped.c_str(), &raw_err));
  std::unique_ptr<char, MemFree> err(raw_err);
  // libpq returns null without a message when it runs out of memory, hence the second text.
  if (!opts) return ClientError(err ? err.get() : "out of memory parsing the connection text");
  ConnOptions out;
  // The array ends with an entry whose keyword is null.
  for (const PQconninfoOption* o = opts.get(); o->keyword; ++o) {
    if (o->val) out.emplace_back(o->keyword, o->val);
  }
  return out;
}

}  // namespace geodock::pg
