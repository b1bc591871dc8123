/*
 * Stores header fields and builds a reply as buffered bytes, a shared body or streamed pieces.
 * Header lookups scan the fields in order. The first status recorded stays, and the body methods
 * record 200 when there is none, so a handler must set any other status before its first body
 * bytes.
 */
#include "util/http_types.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace geodock::util {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, so bytes above 127 need
           // the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

void Headers::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::Set(std::string name, std::string value) {
  // Must come before the move below, since the comparison still reads name. The replacing field
  // goes to the end of the list.
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.name, name); });
  Add(std::move(name), std::move(value));
}

std::string Request::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void Reply::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void Reply::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  // The exchanged pointer lives until the copy is done, so the text stays valid even if this reply
  // was its last owner.
  if (shared_body_) body_ = *std::exchange(shared_body_, nullptr);
  body_.append(bytes);
}

void Reply::WriteShared(std::shared_ptr<const std::string> bytes) {
  if (status_ == 0) status_ = 200;
  body_.clear();
  shared_body_ = std::move(bytes);
}

Status Reply::Stream(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  streamed_ = true;
  // Pieces kept in body_ are not added to streamed_bytes_, because body_size sums both and would
  // count them twice.
  if (!writer_) {
    body_.append(bytes);
    return Ok();
  }
  if (auto st = writer_->Send(status_, headers_, bytes); !st) return st;
  streamed_bytes_ += bytes.size();
  return Ok();
}

}  // namespace geodock::util
