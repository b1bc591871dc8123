// Form values of a request: a URL-encoded body (POST, PUT, PATCH), then the query string, then
// a multipart body. Used by the handlers for "srid" and "idField".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/multipart.hpp"
#include "util/http_types.hpp"

namespace geodock::http {

// The first value of `name` in URL-encoded `text` ("a=1&b=x+y"): "+" is a blank and escapes
// are decoded; pairs that do not decode, or hold ";", are skipped.
std::optional<std::string> EncodedFormValue(std::string_view text, std::string_view name);

// The query string of a request target ("" when it has none).
std::string_view QueryOf(std::string_view target);

// A value in the query string comes before the form field of the same name: the value of `name`
// in the query string of `target` when it has one (`form_value` is then not called), else what
// `form_value` gives, else "".
std::string QueryBeforeForm(std::string_view target, std::string_view name,
                            const std::function<std::optional<std::string>()>& form_value);
// The same rule over a parsed form.
std::string QueryBeforeForm(std::string_view target, const MultipartForm& form,
                            std::string_view name);

// The first value of `name` found, by precedence, in the URL-encoded body (read here, for POST,
// PUT and PATCH with Content-Type application/x-www-form-urlencoded), the query string, and the
// multipart body (parsed here when the Content-Type is multipart/form-data). Errors while
// reading the body are ignored. The body is consumed.
std::string FormValue(util::Request& request, std::string_view name);

}  // namespace geodock::http
