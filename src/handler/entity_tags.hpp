// Entity tags in HTTP headers: the ETag of a stored row, and the tags that If-Match and
// If-None-Match name. Pure; the /ogc item read and the edit handlers use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace geodock::handler {

// The ETag header value of a row tag: a strong entity tag, the tag in quotes.
std::string ETagOf(std::string_view tag);

// How tags compare (RFC 9110 8.8.3): If-Match compares strongly, so a weak tag matches nothing;
// If-None-Match weakly, so "W/" is not looked at.
enum class TagComparison { kStrong, kWeak };

// The tags of the fields of one If-Match or If-None-Match header: "*" alone, or a list of
// entity tags ("x" or W/"x") separated by commas, as opaque texts without quotes. A weak tag
// under kStrong comes out as W/x, which no row tag equals. No fields: no tags. Fails with
// "invalid <header> header" for anything else.
util::Result<std::vector<std::string>> ParseEntityTags(std::string_view header,
                                                       const std::vector<std::string>& fields,
                                                       TagComparison comparison);

}  // namespace geodock::handler
