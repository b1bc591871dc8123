#include "http/session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <ctime>
#include <limits>

#include "util/memory.hpp"

namespace geodock::http {
namespace http = beast::http;

namespace {

constexpr size_t kHeaderLimit = 1 << 20;
constexpr size_t kReadBuffer = 64 << 10;
// How long, and for how many bytes, a reply sent before its request body ended waits for the
// client to stop sending.
constexpr std::chrono::milliseconds kLingerTime(2000);
constexpr size_t kLingerBytes = 64 << 20;
// A request whose body reached this size may have left much freed memory behind.
constexpr size_t kReturnMemoryAfterBody = 1 << 20;

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

std::string BodyErrorText(const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == net::error::eof) {
    return "unexpected EOF";
  }
  return ec.message();
}

}  // namespace

// The handler's view of the request body.
class Session::Body : public util::BodyReader {
 public:
  explicit Body(Session& session) : session_(session) {}
  util::Result<size_t> Read(char* buf, size_t n) override { return session_.ReadBody(buf, n); }

 private:
  Session& session_;
};

// The body of a request answered on the I/O thread, which has none: reading it through the
// session would wait for this very thread.
namespace {
class EndedBody : public util::BodyReader {
 public:
  util::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};
}  // namespace

// The handler's way to stream its reply body.
class Session::Stream : public util::BodyWriter {
 public:
  explicit Stream(Session& session) : session_(session) {}
  util::Status Send(int status, const util::Headers& headers, std::string_view bytes) override {
    return session_.SendPiece(status, headers, bytes);
  }

 private:
  Session& session_;
};

Session::Session(tcp::socket socket, std::shared_ptr<ServerState> state)
    : socket_(std::move(socket)),
      state_(std::move(state)),
      timer_(socket_.get_executor()),
      body_(std::make_unique<Body>(*this)),
      stream_(std::make_unique<Stream>(*this)) {
  beast::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) remote_addr_ = FormatEndpoint(ep);
}

Session::~Session() = default;

void Session::Start() {
  // A connection taken while the server stops was made before the stop: it counts as in flight
  // from now on, so that the stop waits for its request instead of dropping it unanswered.
  if (state_->stopping) {
    ++state_->taken_while_stopping;
    in_flight_ = state_->in_flight.Add(AbortFunction());
  }
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
}

void Session::ReadHeader() {
  // Room for large socket reads: bodies then arrive in big pieces, not 512-byte ones.
  buffer_.reserve(kReadBuffer);
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(boost::none);
  reply_.reset();
  handler_done_ = false;
  stream_failed_ = false;
  ArmTimer(state_->read_header_timeout);
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

void Session::AwaitNextRequest() {
  if (buffer_.size() > 0) return ReadHeader();  // pipelined: it has begun already
  ArmTimer(state_->idle_timeout);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->Close();
    self->ReadHeader();
  });
}

void Session::OnHeader(beast::error_code ec) {
  DisarmTimer();
  if (ec == http::error::end_of_stream || ec == net::error::eof ||
      ec == net::error::connection_reset || ec == net::error::operation_aborted) {
    return Close();
  }
  if (ec == http::error::header_limit)
    return WriteBadRequest(431, "Request Header Fields Too Large");
  if (ec) return WriteBadRequest(400, "Bad Request");
  Dispatch();
}

void Session::Dispatch() {
  const auto& header = parser_->get();
  auto request = std::make_shared<util::Request>();
  request->method = std::string(header.method_string());
  request->target = std::string(header.target());
  version_ = header.version();
  request->version = version_ == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : header) {
    request->headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  request->remote_addr = remote_addr_;
  ctx_ = util::Context::WithCancel(util::Context::Background());
  in_flight_ = state_->in_flight.Add(AbortFunction());
  request->ctx = ctx_;
  request->body = body_.get();
  pieces_ = 0;

  head_request_ = header.method() == http::verb::head;
  keep_alive_ = header.keep_alive();
  need_continue_ =
      beast::iequals(header[http::field::expect], "100-continue") && !parser_->is_done();

  if (parser_->is_done() && state_->answers_at_once &&
      state_->answers_at_once(request->method, request->target)) {
    return AnswerAtOnce(*request);
  }
  state_->workers.Submit([self = shared_from_this(), request] { self->RunHandler(request); });
  if (parser_->is_done()) StartWatch();
}

void Session::AnswerAtOnce(util::Request& request) {
  // No body writer is installed either: the handlers answered here write their replies whole.
  EndedBody ended;
  request.body = &ended;
  auto reply = std::make_unique<util::Reply>();
  try {
    state_->handler(request, *reply);
  } catch (...) {
    reply->WriteHeader(500);
  }
  OnHandlerDone(std::move(reply));
}

void Session::RunHandler(std::shared_ptr<util::Request> request) {
  body_read_ = 0;
  auto reply = std::make_unique<util::Reply>();
  reply->SetBodyWriter(stream_.get());
  try {
    state_->handler(*request, *reply);
  } catch (...) {
    // The router's recovery stage reports panics; this only keeps the process alive if a
    // handler was installed without it.
    reply->WriteHeader(500);
    reply->AbortStream();
  }
  FinishPieces();
  // What the handler built from a large body is freed by now, but kept by the allocator.
  if (body_read_ >= kReturnMemoryAfterBody) util::ReturnFreedMemory();
  net::post(socket_.get_executor(), [self = shared_from_this(), r = std::move(reply)]() mutable {
    self->OnHandlerDone(std::move(r));
  });
}

void Session::OnHandlerDone(std::unique_ptr<util::Reply> reply) {
  reply_ = std::move(reply);
  handler_done_ = true;
  if (watching_) {
    // The pending watch read completes with operation_aborted and then writes the reply.
    beast::error_code ignored;
    socket_.cancel(ignored);
    return;
  }
  WriteReply();
}

util::Result<size_t> Session::ReadBody(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  auto result = std::make_shared<BodyResult>();
  auto future = result->get_future();
  net::post(socket_.get_executor(),
            [self = shared_from_this(), buf, n, result] { self->ReadBodyOnLoop(buf, n, result); });
  auto got = future.get();
  if (got) body_read_ += *got;
  return got;
}

void Session::ReadBodyOnLoop(char* buf, size_t n, std::shared_ptr<BodyResult> result) {
  if (aborted_) {
    result->set_value(*ctx_->Err());
    return;
  }
  if (parser_->is_done()) {
    result->set_value(size_t{0});
    return;
  }
  if (need_continue_) {
    need_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this(), buf, n, result](beast::error_code ec, size_t) {
                       if (ec) {
                         result->set_value(util::Error(BodyErrorText(ec)));
                         return;
                       }
                       self->ReadBodyOnLoop(buf, n, result);
                     });
    return;
  }
  parser_->get().body().data = buf;
  parser_->get().body().size = n;
  http::async_read_some(socket_, buffer_, *parser_,
                        [self = shared_from_this(), buf, n, result](beast::error_code ec, size_t) {
                          size_t got = n - self->parser_->get().body().size;
                          if (ec == http::error::need_buffer) ec = {};
                          if (ec && self->aborted_) {
                            result->set_value(*self->ctx_->Err());
                            return;
                          }
                          if (ec) {
                            result->set_value(util::Error(BodyErrorText(ec)));
                            return;
                          }
                          if (got == 0 && !self->parser_->is_done()) {
                            // Only framing was read (a chunk header).
                            self->ReadBodyOnLoop(buf, n, result);
                            return;
                          }
                          if (self->parser_->is_done()) self->StartWatch();
                          result->set_value(got);
                        });
}

void Session::StartWatch() {
  if (watching_ || handler_done_ || peer_gone_) return;
  watching_ = true;
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->OnWatch(ec, bytes);
                          });
}

void Session::OnWatch(beast::error_code ec, size_t bytes) {
  watching_ = false;
  if (!ec) {
    buffer_.commit(bytes);  // the start of a pipelined request: kept for the next read
  } else if (ec != net::error::operation_aborted) {
    peer_gone_ = true;
    ctx_->Cancel();
  }
  if (handler_done_) WriteReply();
}

void Session::StampDate(beast::http::fields& fields) {
  if (fields.find(http::field::date) != fields.end()) return;
  char date[64];
  std::time_t now = std::time(nullptr);
  std::tm gmt{};
  ::gmtime_r(&now, &gmt);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  fields.set(http::field::date, date);
}

InFlight::Abort Session::AbortFunction() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) net::post(self->socket_.get_executor(), [self] { self->Abort(); });
  };
}

void Session::Abort() {
  if (aborted_) return;
  // Taken during the stop and no request begun yet: only the connection is there to end.
  if (!ctx_) return Close();
  aborted_ = true;
  ctx_->Cancel();
  // A pending body or watch read ends with operation_aborted; the reply is still written.
  beast::error_code ignored;
  socket_.cancel(ignored);
}

void Session::ArmTimer(std::chrono::milliseconds after) {
  ++timer_generation_;
  if (after.count() == 0) return;
  timer_.expires_after(after);
  // The timer does not keep the session alive: the operation it limits does. When that
  // operation is gone (an exception from the parser unwound it), the session ends with it and
  // its connection closes now, not when the timer fires.
  timer_.async_wait(
      [weak = weak_from_this(), generation = timer_generation_](beast::error_code ec) {
        auto self = weak.lock();
        if (self && !ec && generation == self->timer_generation_) self->Close();
      });
}

void Session::DisarmTimer() {
  ++timer_generation_;
  timer_.cancel();
}

void Session::WriteReply() {
  if (peer_gone_) return Close();
  if (reply_->streamed()) return EndStream();
  auto res = std::make_shared<http::response<http::string_body>>();
  res->version(version_);
  res->result(reply_->started() ? reply_->status() : 200);
  for (const auto& f : reply_->headers().fields()) res->insert(f.name, f.value);
  StampDate(res->base());
  res->body() = reply_->body();
  res->prepare_payload();
  if (head_request_) res->body().clear();
  // A body the handler did not read to its end is not drained for a next request: the
  // connection closes instead. While the server stops, a reply is the connection's last.
  bool keep = keep_alive_ && parser_->is_done() && !state_->stopping;
  res->keep_alive(keep);
  http::async_write(socket_, *res,
                    [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
                      self->in_flight_.Reset();
                      if (!ec && !self->parser_->is_done()) return self->LingerThenClose();
                      if (ec || !keep) return self->Close();
                      self->AwaitNextRequest();
                    });
}

// The client may still be sending the body nobody read. Closing a socket with bytes unread makes
// the kernel reset the connection, and a reset can destroy the reply before the client has read
// it; so only the sending side is shut (the client sees the reply, then the end) and what still
// arrives is dropped, for a bounded time and amount, before the socket closes.
void Session::LingerThenClose() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  ArmTimer(kLingerTime);
  lingered_ = 0;
  DropUnread();
}

void Session::DropUnread() {
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(kReadBuffer),
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->lingered_ += bytes;
                            if (ec || self->lingered_ > kLingerBytes) return self->Close();
                            self->DropUnread();
                          });
}

void Session::WriteBadRequest(int status, std::string_view text) {
  auto res = std::make_shared<std::string>(
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
      std::to_string(status) + " " + std::string(text));
  net::async_write(socket_, net::buffer(*res),
                   [self = shared_from_this(), res](beast::error_code, size_t) { self->Close(); });
}

void Session::Close() {
  DisarmTimer();
  in_flight_.Reset();
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace geodock::http
