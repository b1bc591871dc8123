/*
 * Looks up one named value across the places a request can carry it, stopping at the first that
 * has it. Reading uses up the body, so FormValue picks one way to read it by media type, and the
 * multipart parse sits in a callback that runs only if the query string lacks the name.
 */
#include "http/form.hpp"

#include <boost/url/pct_string_view.hpp>

#include "http/header_value.hpp"
#include "util/body.hpp"

namespace geodock::http {
namespace {

constexpr size_t kMaxEncodedBody = 10 << 20;

std::optional<std::string> Decode(std::string_view text) {
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

}  // namespace

std::optional<std::string> EncodedFormValue(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? "" : text.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Decode(pair.substr(0, eq));
    auto value = Decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Looking up `a` in "a=%zz&a=5" gives "5": the bad escape does not decode, so that pair is
    // passed over. A pair without "=" has an empty value.
    if (key && value && *key == name) return value;
  }
  return std::nullopt;
}

std::string_view QueryOf(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? "" : target.substr(q + 1);
}

std::string QueryBeforeForm(std::string_view target, std::string_view name,
                            const std::function<std::optional<std::string>()>& form_value) {
  // An empty value counts as found: with "?srid=" the form is not asked.
  if (auto v = EncodedFormValue(QueryOf(target), name)) return *v;
  return form_value().value_or("");
}

std::string QueryBeforeForm(std::string_view target, const MultipartForm& form,
                            std::string_view name) {
  return QueryBeforeForm(target, name, [&] { return form.Value(name); });
}

std::string FormValue(util::Request& request, std::string_view name) {
  std::string content_type = request.headers.Get("Content-Type");
  std::string media = MediaType(content_type);
  bool body_method =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (body_method && media == "application/x-www-form-urlencoded" && request.body) {
    // When the body gives no text or lacks the name, the lookup goes on to the query string.
    if (auto body = util::ReadWholeBody(*request.body, kMaxEncodedBody)) {
      if (auto v = EncodedFormValue(*body, name)) return *v;
    }
  }
  // The query string is read first: the multipart body is parsed only when it lacks `name`.
  return QueryBeforeForm(request.target, name, [&]() -> std::optional<std::string> {
    // A URL-encoded body, perhaps already consumed above, has another media type and so is not
    // read a second time here.
    if (media != "multipart/form-data" || !request.body) return std::nullopt;
    auto boundary = MultipartBoundary(content_type);
    if (!boundary) return std::nullopt;
    auto form = ReadMultipartForm(*request.body, *boundary);
    if (!form.ok()) return std::nullopt;
    return form->Value(name);
  });
}

}  // namespace geodock::http
