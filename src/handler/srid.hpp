// The SRID a request asks for, from its optional "srid" form value, and the code GeoServer is
// given for it. Used by layer creation and the uploads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_types.hpp"

namespace geodock::handler {

// An optionally signed decimal integer of ASCII digits, nothing else; nullopt when malformed or
// outside 64 bits.
std::optional<int64_t> parseInt(std::string_view text);

// `value` (a form value) trimmed and parsed when positive; otherwise `defaultSRID`. A malformed,
// zero or negative value is no error.
int64_t SRIDFromValue(std::string_view value, int64_t defaultSRID);

// "EPSG:" and the SRID in decimal.
std::string EPSG(int64_t srid);

}  // namespace geodock::handler
