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

util::Status Session::SendPiece(Exchange& exchange, int status, const util::Headers& headers,
                                std::string_view bytes) {
  if (exchange.piece_done.valid()) {
    if (auto st = exchange.piece_done.get(); !st) return st;
  }
  const bool first = exchange.pieces++ == 0;
  if (!first && (bytes.empty() || exchange.head_request))
    return util::Ok();                            // an empty chunk would end the body
  auto header = std::make_shared<std::string>();  // filled on the loop for the first piece
  auto piece = std::make_shared<std::string>();
  if (!exchange.head_request && !bytes.empty()) {
    if (exchange.version == 11) {
      *piece = fmt::format("{:x}\r\n", bytes.size());
      piece->reserve(piece->size() + bytes.size() + 2);
      piece->append(bytes);
      piece->append("\r\n");
    } else {
      piece->assign(bytes);
    }
  }
  auto result = std::make_shared<PieceResult>();
  exchange.piece_done = result->get_future();
  auto fields = first ? std::make_shared<util::Headers>(headers) : nullptr;
  net::post(socket_.get_executor(),
            [self = shared_from_this(), status, fields, header, piece, result] {
              if (fields) *header = self->StreamHeader(status, *fields);
              self->WritePiece(header, piece, result);
            });
  return util::Ok();
}

void Session::FinishPieces(Exchange& exchange) {
  if (exchange.piece_done.valid()) (void)exchange.piece_done.get();
}

std::string Session::StreamHeader(int status, const util::Headers& headers) {
  Exchange& exchange = *exchange_;
  http::response<http::empty_body> res;
  res.version(exchange.version);
  res.result(static_cast<unsigned>(status));
  for (const auto& f : headers.fields()) res.insert(f.name, f.value);
  StampDate(res.base());
  // A body the handler did not read to its end is not drained: the connection closes instead.
  // While the server stops, a reply is the connection's last.
  exchange.stream_keep = exchange.keep_alive && exchange.parser->is_done() &&
                         exchange.version == 11 && !state_->stopping;
  res.keep_alive(exchange.stream_keep);
  if (exchange.version == 11) res.chunked(true);
  std::ostringstream text;
  text << res.base();
  return std::move(text).str();
}

// The handler waits for each piece before its next one and for the last before it returns, so
// the exchange outlives every write here.
void Session::WritePiece(std::shared_ptr<std::string> header, std::shared_ptr<std::string> piece,
                         std::shared_ptr<PieceResult> result) {
  Exchange& exchange = *exchange_;
  if (exchange.stream_failed || exchange.peer_gone) {
    exchange.stream_failed = true;
    result->set_value(util::Error("client connection closed"));
    return;
  }
  std::array<net::const_buffer, 2> buffers{net::buffer(*header), net::buffer(*piece)};
  net::async_write(
      socket_, buffers,
      [self = shared_from_this(), &exchange, header, piece, result](beast::error_code ec, size_t) {
        if (ec) {
          exchange.stream_failed = true;
          result->set_value(util::Error(ec.message()));
          return;
        }
        result->set_value(util::Ok());
      });
}

void Session::EndStream() {
  const Exchange& exchange = *exchange_;
  // A body cut short must not end like a complete one: the connection closes instead.
  if (exchange.stream_failed || exchange.reply->aborted() || exchange.version != 11) {
    return Close();
  }
  if (exchange.head_request) return AfterReply({}, exchange.stream_keep, false);
  net::async_write(socket_, net::buffer(kLastChunk.data(), kLastChunk.size()),
                   [self = shared_from_this(), keep = exchange.stream_keep](
                       beast::error_code ec, size_t) { self->AfterReply(ec, keep, false); });
}

}  // namespace geodock::http
