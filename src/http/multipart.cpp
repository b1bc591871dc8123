/*
 * Turns a multipart/form-data body, arriving in pieces of any size, into a list of named values
 * and a list of file parts. Feed appends each piece to buf_ and runs a state machine over it:
 * preamble, then boundary line, headers and body for each part, then the epilogue. StartPart
 * decides from the headers whether a part is a file, a value or skipped, EmitBody routes its bytes
 * accordingly, and EndPart moves the result into form_. Finish hands the form over only after the
 * closing boundary, and ReadMultipartForm drives the whole sequence from a BodyReader.
 */
#include "http/multipart.hpp"

#include <algorithm>

#include "http/header_value.hpp"

namespace geodock::http {
namespace {

const util::Error kMalformed("malformed multipart body");
// Blanks allowed between a boundary and the end of its line.
constexpr size_t kMaxPadding = 256;

}  // namespace

std::optional<std::string> MultipartForm::Value(std::string_view name) const {
  for (const auto& [k, v] : values) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The pointer leads into `files`, so it is valid only while the form lives and that vector is left
// unchanged.
const FilePart* MultipartForm::File(std::string_view name) const {
  for (const auto& f : files) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  auto parsed = ParseHeaderValue(content_type);
  if (!parsed || parsed->type != "multipart/form-data") return std::nullopt;
  auto it = parsed->params.find("boundary");
  if (it == parsed->params.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Two forms of the boundary are kept because the first one may open the body with no line break
// before it, while later ones are matched together with the CRLF that ends the part's content.
MultipartParser::MultipartParser(std::string boundary, MultipartLimits limits)
    : dash_boundary_("--" + boundary),
      delimiter_("\r\n--" + boundary),
      limits_(limits),
      spool_(limits.file_memory) {}

util::Status MultipartParser::StartPart(std::string_view header_block) {
  // Skipped parts count too, since the check comes before the headers are looked at. With a limit
  // of 1000, the 1001st part fails the body.
  if (++parts_ > limits_.max_parts) return util::Error("multipart: too many parts");
  value_name_.reset();
  value_.clear();
  file_.reset();
  // The part stays skipped until a form-data disposition with a non-empty name is found. The early
  // Ok returns below rely on this: the part's body is then read and dropped without failing the
  // form.
  skip_part_ = true;
  std::string disposition;
  while (!header_block.empty()) {
    size_t eol = header_block.find("\r\n");
    std::string_view line = header_block.substr(0, eol);
    // The block arrives without its final CRLF, so the last line finds no line end and empties the
    // view, which ends the loop.
    header_block = eol == std::string_view::npos ? "" : header_block.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return kMalformed;
    if (AsciiLower(TrimBlanks(line.substr(0, colon))) == "content-disposition") {
      // A repeated Content-Disposition replaces the earlier one, so the last counts.
      disposition = std::string(TrimBlanks(line.substr(colon + 1)));
    }
  }
  if (disposition.empty()) return util::Ok();
  auto parsed = ParseHeaderValue(disposition);
  if (!parsed) return kMalformed;
  if (parsed->type != "form-data") return util::Ok();
  auto& params = parsed->params;
  auto name = params.find("name");
  if (name == params.end() || name->second.empty()) return util::Ok();
  skip_part_ = false;
  auto filename = params.find("filename");
  // An empty filename does not make a file: such a part is stored as an ordinary value.
  if (filename != params.end() && !filename->second.empty()) {
    file_.emplace(name->second, filename->second);
  } else {
    value_name_ = name->second;
  }
  return util::Ok();
}

util::Status MultipartParser::EmitBody(std::string_view bytes) {
  if (skip_part_ || bytes.empty()) return util::Ok();
  if (file_) return spool_.Append(*file_, bytes);
  // The total runs over all value parts and is checked before appending, so the piece that crosses
  // the limit is never stored. File bytes are not counted here; they go to the spool.
  value_bytes_ += bytes.size();
  if (value_bytes_ > limits_.value_bytes) return util::Error("multipart: form values too large");
  value_.append(bytes);
  return util::Ok();
}

// Runs at every boundary, the first included. No part is open then, so both optionals are unset
// and nothing is added. A named value with no content is still added, as an empty string.
util::Status MultipartParser::EndPart() {
  if (!skip_part_) {
    if (file_) {
      form_.files.push_back(std::move(*file_));
    } else if (value_name_) {
      form_.values.emplace_back(std::move(*value_name_), std::move(value_));
    }
  }
  // Moving out of an optional leaves it set, so both are reset explicitly.
  file_.reset();
  value_name_.reset();
  value_.clear();
  skip_part_ = true;
  return util::Ok();
}

// Each pass either consumes bytes and moves to another state, or returns to wait for more input.
// Bytes that cannot be decided yet stay in buf_ for the next call.
util::Status MultipartParser::Feed(std::string_view data) {
  buf_.append(data);
  for (;;) {
    switch (state_) {
      case State::kPreamble: {
        // The first boundary stands at the very start or at the start of a line. Once
        // preamble bytes were dropped, buf_ no longer begins at the start of the body.
        size_t at = at_body_start_ && buf_.rfind(dash_boundary_, 0) == 0 ? 0 : std::string::npos;
        if (at == std::string::npos) {
          size_t found = buf_.find("\n" + dash_boundary_);
          if (found != std::string::npos) at = found + 1;
        }
        if (at == std::string::npos) {
          // Keep only what could still begin the boundary line.
          if (buf_.size() > dash_boundary_.size()) {
            // The text searched for is one byte longer than dash_boundary_, because of the
            // newline, so its longest unfinished start is exactly this long. For boundary "XY" the
            // search is for a newline and "--XY", 5 bytes, and the last 4 are kept.
            buf_.erase(0, buf_.size() - dash_boundary_.size());
            at_body_start_ = false;
          }
          return util::Ok();
        }
        buf_.erase(0, at + dash_boundary_.size());
        state_ = State::kAfterDelimiter;
        break;
      }
      case State::kAfterDelimiter: {
        // Two bytes are needed to tell the closing "--" from the end of an ordinary boundary line.
        if (buf_.size() < 2) return util::Ok();
        if (buf_.compare(0, 2, "--") == 0) {
          if (auto st = EndPart(); !st.ok()) return st;
          state_ = State::kEpilogue;
          break;
        }
        // Limits are checked the same way whether or not the line end has arrived yet (a
        // pending "\r" may begin it), so that the outcome never depends on how the body
        // was split into reads.
        size_t eol = buf_.find("\r\n");
        if (eol == std::string::npos) {
          // 256 blanks and a pending "\r" make 257 bytes and still wait; a longer buffer without a
          // line end cannot become valid.
          if (buf_.size() > kMaxPadding + 1) return kMalformed;
          return util::Ok();
        }
        // Only transport padding may follow the boundary on its line.
        if (eol > kMaxPadding) return kMalformed;
        // Other text after the boundary fails the body: with boundary "XY", a line "--XYZ" leaves
        // "Z" here.
        if (!TrimBlanks(std::string_view(buf_).substr(0, eol)).empty()) return kMalformed;
        if (auto st = EndPart(); !st.ok()) return st;
        buf_.erase(0, eol + 2);
        state_ = State::kHeaders;
        break;
      }
      case State::kHeaders: {
        // A line end right away means the part has no headers. It has no blank line to search for,
        // so only 2 bytes are removed below instead of the usual 4 after the block.
        size_t end = buf_.rfind("\r\n", 0) == 0 ? 0 : buf_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (buf_.size() > limits_.max_header_bytes + 3)  // + a pending "\r\n\r"
            return util::Error("multipart: header too large");
          return util::Ok();
        }
        if (end > limits_.max_header_bytes) return util::Error("multipart: header too large");
        // The view points into buf_, so StartPart must finish with it before the erase.
        if (auto st = StartPart(std::string_view(buf_).substr(0, end)); !st.ok()) return st;
        buf_.erase(0, end == 0 ? 2 : end + 4);
        state_ = State::kBody;
        break;
      }
      case State::kBody: {
        size_t at = buf_.find(delimiter_);
        if (at == std::string::npos) {
          // Everything but a possible start of the delimiter belongs to the part.
          size_t keep = std::min(buf_.size(), delimiter_.size() - 1);
          // One byte less than the delimiter is held back, as a whole one would have been found.
          // For boundary "XY" the delimiter has 6 bytes, so 95 of 100 buffered bytes are emitted
          // and 5 wait.
          if (auto st = EmitBody(std::string_view(buf_).substr(0, buf_.size() - keep)); !st.ok()) {
            return st;
          }
          buf_.erase(0, buf_.size() - keep);
          return util::Ok();
        }
        if (auto st = EmitBody(std::string_view(buf_).substr(0, at)); !st.ok()) return st;
        buf_.erase(0, at + delimiter_.size());
        state_ = State::kAfterDelimiter;
        break;
      }
      case State::kEpilogue:
        buf_.clear();
        return util::Ok();
    }
  }
}

// The form is moved out, so this is to be called once, after the last Feed.
util::Result<MultipartForm> MultipartParser::Finish() {
  if (state_ != State::kEpilogue) return util::Error("multipart: unexpected end of body");
  return std::move(form_);
}

util::Result<MultipartForm> ReadMultipartForm(util::BodyReader& body, std::string boundary,
                                              MultipartLimits limits) {
  MultipartParser parser(std::move(boundary), limits);
  std::string chunk(64 << 10, '\0');
  for (;;) {
    auto n = body.Read(chunk.data(), chunk.size());
    if (!n.ok()) return n.error();
    // Reading goes on past the closing boundary to the end of the body, because a session keeps
    // its connection open only when the request body was read whole.
    if (*n == 0) break;
    if (auto st = parser.Feed(std::string_view(chunk.data(), *n)); !st.ok()) return st.error();
  }
  return parser.Finish();
}

}  // namespace geodock::http
