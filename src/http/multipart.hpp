// multipart/form-data bodies, parsed as they arrive: form values in memory, file parts in a
// FileSpool (memory up to a budget, temporary files beyond it). Used by the feature upload and by
// form-value lookups.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/file_spool.hpp"
#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::http {

struct MultipartLimits {
  size_t file_memory = kFileMemoryBudget;  // file bytes held in memory, all parts together
  size_t value_bytes = 10 << 20;           // non-file values, all together
  size_t max_parts = 1000;
  size_t max_header_bytes = 16 << 10;  // one part's header block
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<FilePart> files;

  // The first value named `name`, if any.
  std::optional<std::string> Value(std::string_view name) const;
  // The first file part named `name`, if any.
  const FilePart* File(std::string_view name) const;
};

// The boundary parameter of a multipart/form-data Content-Type; nullopt when the type is
// something else or the parameter is missing or empty.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// Incremental parser: feed the body in pieces of any size, then Finish.
class MultipartParser {
 public:
  MultipartParser(std::string boundary, MultipartLimits limits = {});

  // Consumes the next piece of the body; fails on a malformed body or an exceeded limit.
  util::Status Feed(std::string_view data);
  // The form, once the closing boundary has been seen; fails when the body ended early.
  util::Result<MultipartForm> Finish();

 private:
  enum class State { kPreamble, kHeaders, kBody, kAfterDelimiter, kEpilogue };
  util::Status StartPart(std::string_view header_block);
  util::Status EmitBody(std::string_view bytes);
  util::Status EndPart();

  std::string dash_boundary_;  // "--" boundary
  std::string delimiter_;      // "\r\n--" boundary
  MultipartLimits limits_;
  State state_ = State::kPreamble;
  std::string buf_;
  bool at_body_start_ = true;  // buf_ still begins with the first byte of the body
  size_t parts_ = 0;
  size_t value_bytes_ = 0;
  FileSpool spool_;
  // The part being read: a value (name set, file unset) or a file.
  std::optional<std::string> value_name_;
  std::string value_;
  std::optional<FilePart> file_;
  bool skip_part_ = false;
  MultipartForm form_;
};

// Reads `body` to its end through a parser for `boundary`.
util::Result<MultipartForm> ReadMultipartForm(util::BodyReader& body, std::string boundary,
                                              MultipartLimits limits = {});

}  // namespace geodock::http
