#include "http/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace geodock::http {
namespace {

const util::Error kMalformed("malformed multipart body");
// Blanks allowed between a boundary and the end of its line.
constexpr size_t kMaxPadding = 256;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Parses "type/subtype; key=value; key=\"quoted\"" into the lower-cased type and its
// parameters (keys lower-cased). nullopt when malformed.
std::optional<std::pair<std::string, std::map<std::string, std::string>>> ParseHeaderValue(
    std::string_view text) {
  size_t semi = text.find(';');
  std::string type = Lower(TrimBlanks(text.substr(0, semi)));
  if (type.empty()) return std::nullopt;
  std::map<std::string, std::string> params;
  std::string_view rest = semi == std::string_view::npos ? "" : text.substr(semi + 1);
  while (true) {
    rest = TrimBlanks(rest);
    if (rest.empty()) break;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = Lower(TrimBlanks(rest.substr(0, eq)));
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsTokenChar)) return std::nullopt;
    rest = TrimBlanks(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value.push_back(rest[i]);
      }
      if (i >= rest.size()) return std::nullopt;
      rest.remove_prefix(i + 1);
    } else {
      size_t i = 0;
      while (i < rest.size() && IsTokenChar(rest[i])) ++i;
      if (i == 0) return std::nullopt;
      value = std::string(rest.substr(0, i));
      rest.remove_prefix(i);
    }
    rest = TrimBlanks(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
    if (params.count(key)) return std::nullopt;
    params[key] = std::move(value);
  }
  return std::make_pair(std::move(type), std::move(params));
}

// An unlinked temporary file, gone when closed; none when it cannot be made.
util::UniqueFd OpenTempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmp = dir && *dir ? dir : "/tmp";
  util::UniqueFd fd(::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  std::string path = tmp + "/geodock-upload.XXXXXX";
  fd.Reset(::mkostemp(path.data(), O_CLOEXEC));
  if (fd) ::unlink(path.c_str());
  return fd;
}

constexpr size_t kBlockSize = 1 << 20;

class MemoryReader : public util::BodyReader {
 public:
  explicit MemoryReader(const std::vector<std::string>& blocks) : blocks_(blocks) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    while (block_ < blocks_.size() && offset_ == blocks_[block_].size()) {
      ++block_;
      offset_ = 0;
    }
    if (block_ == blocks_.size()) return size_t{0};
    size_t k = std::min(n, blocks_[block_].size() - offset_);
    std::copy_n(blocks_[block_].data() + offset_, k, buf);
    offset_ += k;
    return k;
  }

 private:
  const std::vector<std::string>& blocks_;
  size_t block_ = 0;
  size_t offset_ = 0;
};

class FileReader : public util::BodyReader {
 public:
  FileReader(int fd, size_t size) : fd_(fd), size_(size) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, size_ - offset_);
    if (n == 0) return size_t{0};
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset_));
    if (got < 0) return util::Error("read upload file failed");
    offset_ += static_cast<size_t>(got);
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace

FilePart::FilePart(std::string name, std::string filename)
    : name_(std::move(name)), filename_(std::move(filename)) {}

util::Status FilePart::SpillToFile() {
  fd_ = OpenTempFile();
  if (!fd_) return util::Error("cannot create a temporary file for the upload");
  std::vector<std::string> held = std::move(blocks_);
  blocks_.clear();
  size_ = 0;
  for (const auto& block : held) {
    if (auto st = Append(block, false); !st.ok()) return st;
  }
  return util::Ok();
}

util::Status FilePart::Append(std::string_view bytes, bool spill) {
  if (spill && !fd_) {
    if (auto st = SpillToFile(); !st.ok()) return st;
  }
  if (!fd_) {
    size_ += bytes.size();
    while (!bytes.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBlockSize) {
        blocks_.emplace_back().reserve(kBlockSize);
      }
      size_t k = std::min(bytes.size(), kBlockSize - blocks_.back().size());
      blocks_.back().append(bytes.substr(0, k));
      bytes.remove_prefix(k);
    }
    return util::Ok();
  }
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_.Get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Error("write upload file failed");
    }
    size_ += static_cast<size_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return util::Ok();
}

std::unique_ptr<util::BodyReader> FilePart::Open() const {
  if (fd_) return std::make_unique<FileReader>(fd_.Get(), size_);
  return std::make_unique<MemoryReader>(blocks_);
}

std::optional<std::string> MultipartForm::Value(std::string_view name) const {
  for (const auto& [k, v] : values) {
    if (k == name) return v;
  }
  return std::nullopt;
}

const FilePart* MultipartForm::File(std::string_view name) const {
  for (const auto& f : files) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  auto parsed = ParseHeaderValue(content_type);
  if (!parsed || parsed->first != "multipart/form-data") return std::nullopt;
  auto it = parsed->second.find("boundary");
  if (it == parsed->second.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

MultipartParser::MultipartParser(std::string boundary, MultipartLimits limits)
    : dash_boundary_("--" + boundary), delimiter_("\r\n--" + boundary), limits_(limits) {}

util::Status MultipartParser::StartPart(std::string_view header_block) {
  if (++parts_ > limits_.max_parts) return util::Error("multipart: too many parts");
  value_name_.reset();
  value_.clear();
  file_.reset();
  skip_part_ = true;
  std::string disposition;
  while (!header_block.empty()) {
    size_t eol = header_block.find("\r\n");
    std::string_view line = header_block.substr(0, eol);
    header_block = eol == std::string_view::npos ? "" : header_block.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return kMalformed;
    if (Lower(TrimBlanks(line.substr(0, colon))) == "content-disposition") {
      disposition = std::string(TrimBlanks(line.substr(colon + 1)));
    }
  }
  if (disposition.empty()) return util::Ok();
  auto parsed = ParseHeaderValue(disposition);
  if (!parsed) return kMalformed;
  if (parsed->first != "form-data") return util::Ok();
  auto& params = parsed->second;
  auto name = params.find("name");
  if (name == params.end() || name->second.empty()) return util::Ok();
  skip_part_ = false;
  auto filename = params.find("filename");
  if (filename != params.end() && !filename->second.empty()) {
    file_.emplace(name->second, filename->second);
  } else {
    value_name_ = name->second;
  }
  return util::Ok();
}

util::Status MultipartParser::EmitBody(std::string_view bytes) {
  if (skip_part_ || bytes.empty()) return util::Ok();
  if (file_) {
    bool spill = file_->on_disk() || file_memory_ + bytes.size() > limits_.file_memory;
    if (!spill) file_memory_ += bytes.size();
    if (spill && !file_->on_disk()) file_memory_ -= file_->size();
    return file_->Append(bytes, spill);
  }
  value_bytes_ += bytes.size();
  if (value_bytes_ > limits_.value_bytes) return util::Error("multipart: form values too large");
  value_.append(bytes);
  return util::Ok();
}

util::Status MultipartParser::EndPart() {
  if (!skip_part_) {
    if (file_) {
      form_.files.push_back(std::move(*file_));
    } else if (value_name_) {
      form_.values.emplace_back(std::move(*value_name_), std::move(value_));
    }
  }
  file_.reset();
  value_name_.reset();
  value_.clear();
  skip_part_ = true;
  return util::Ok();
}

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
          if (buf_.size() > kMaxPadding + 1) return kMalformed;
          return util::Ok();
        }
        // Only transport padding may follow the boundary on its line.
        if (eol > kMaxPadding) return kMalformed;
        if (!TrimBlanks(std::string_view(buf_).substr(0, eol)).empty()) return kMalformed;
        if (auto st = EndPart(); !st.ok()) return st;
        buf_.erase(0, eol + 2);
        state_ = State::kHeaders;
        break;
      }
      case State::kHeaders: {
        size_t end = buf_.rfind("\r\n", 0) == 0 ? 0 : buf_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (buf_.size() > limits_.max_header_bytes + 3)  // + a pending "\r\n\r"
            return util::Error("multipart: header too large");
          return util::Ok();
        }
        if (end > limits_.max_header_bytes) return util::Error("multipart: header too large");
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
    if (*n == 0) break;
    if (auto st = parser.Feed(std::string_view(chunk.data(), *n)); !st.ok()) return st.error();
  }
  return parser.Finish();
}

}  // namespace geodock::http
