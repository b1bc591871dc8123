// Reading a request body whole, for the routes that take a small body at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/http_types.hpp"

namespace geodock::util {

// Every byte of `body`; nullopt on a read error or when it holds more than `limit` bytes.
// `reserve` bytes of room are made up front (a declared length, say), so a large body is not
// copied into ever larger buffers.
std::optional<std::string> ReadWholeBody(BodyReader& body, size_t limit, size_t reserve = 0);

}  // namespace geodock::util
