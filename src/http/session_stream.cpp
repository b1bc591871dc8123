// Streamed replies of a session: the handler hands over the body piece by piece; HTTP/1.1
// clients get it as a chunked body, HTTP/1.0 clients as a body that ends when the connection
// closes. One piece is written while the handler prepares the next, which bounds memory.
#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "http/session.hpp"

namespace geodock::http {
namespace http = beast::http;

namespace {

constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace

util::Status Session::SendPiece(int status, const util::Headers& headers, std::string_view bytes) {
  if (piece_done_.valid()) {
    if (auto st = piece_done_.get(); !st) return st;
  }
  const bool first = pieces_++ == 0;
  if (!first && (bytes.empty() || head_request_))
    return util::Ok();                            // an empty chunk would end the body
  auto header = std::make_shared<std::string>();  // filled on the loop for the first piece
  auto piece = std::make_shared<std::string>();
  if (!head_request_ && !bytes.empty()) {
    if (version_ == 11) {
      *piece = fmt::format("{:x}\r\n", bytes.size());
      piece->reserve(piece->size() + bytes.size() + 2);
      piece->append(bytes);
      piece->append("\r\n");
    } else {
      piece->assign(bytes);
    }
  }
  auto result = std::make_shared<PieceResult>();
  piece_done_ = result->get_future();
  auto fields = first ? std::make_shared<util::Headers>(headers) : nullptr;
  net::post(socket_.get_executor(),
            [self = shared_from_this(), status, fields, header, piece, result] {
              if (fields) *header = self->StreamHeader(status, *fields);
              self->WritePiece(header, piece, result);
            });
  return util::Ok();
}

void Session::FinishPieces() {
  if (piece_done_.valid()) (void)piece_done_.get();
}

std::string Session::StreamHeader(int status, const util::Headers& headers) {
  http::response<http::empty_body> res;
  res.version(version_);
  res.result(static_cast<unsigned>(status));
  for (const auto& f : headers.fields()) res.insert(f.name, f.value);
  StampDate(res.base());
  // A body the handler did not read to its end is not drained: the connection closes instead.
  // While the server stops, a reply is the connection's last.
  stream_keep_ = keep_alive_ && parser_->is_done() && version_ == 11 && !state_->stopping;
  res.keep_alive(stream_keep_);
  if (version_ == 11) res.chunked(true);
  std::ostringstream text;
  text << res.base();
  return std::move(text).str();
}

void Session::WritePiece(std::shared_ptr<std::string> header, std::shared_ptr<std::string> piece,
                         std::shared_ptr<PieceResult> result) {
  if (stream_failed_ || peer_gone_) {
    stream_failed_ = true;
    result->set_value(util::Error("client connection closed"));
    return;
  }
  std::array<net::const_buffer, 2> buffers{net::buffer(*header), net::buffer(*piece)};
  net::async_write(
      socket_, buffers,
      [self = shared_from_this(), header, piece, result](beast::error_code ec, size_t) {
        if (ec) {
          self->stream_failed_ = true;
          result->set_value(util::Error(ec.message()));
          return;
        }
        result->set_value(util::Ok());
      });
}

void Session::EndStream() {
  // A body cut short must not end like a complete one: the connection closes instead.
  if (stream_failed_ || reply_->aborted() || version_ != 11) return Close();
  if (head_request_) {
    in_flight_.Reset();
    return stream_keep_ ? AwaitNextRequest() : Close();
  }
  net::async_write(socket_, net::buffer(kLastChunk.data(), kLastChunk.size()),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->in_flight_.Reset();
                     if (ec || !self->stream_keep_) return self->Close();
                     self->AwaitNextRequest();
                   });
}

}  // namespace geodock::http
