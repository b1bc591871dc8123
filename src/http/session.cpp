#include "http/session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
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
  Body(Session& session, Exchange& exchange) : session_(session), exchange_(exchange) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    return session_.ReadBody(exchange_, buf, n);
  }

 private:
  Session& session_;
  Exchange& exchange_;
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
  Stream(Session& session, Exchange& exchange) : session_(session), exchange_(exchange) {}
  util::Status Send(int status, const util::Headers& headers, std::string_view bytes) override {
    return session_.SendPiece(exchange_, status, headers, bytes);
  }

 private:
  Session& session_;
  Exchange& exchange_;
};

Session::Session(tcp::socket socket, std::shared_ptr<ServerState> state, util::LogBatch& log_batch)
    : socket_(std::move(socket)),
      state_(std::move(state)),
      log_batch_(log_batch),
      timer_(socket_.get_executor()) {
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
    taken_in_flight_ = state_->in_flight.Add(AbortFunction());
  }
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
}

void Session::ReadHeader() {
  // Room for large socket reads: bodies then arrive in big pieces, not 512-byte ones.
  buffer_.reserve(kReadBuffer);
  header_parser_ = std::make_unique<RequestParser>();
  header_parser_->header_limit(kHeaderLimit);
  header_parser_->body_limit(boost::none);
  ArmTimer(state_->read_header_timeout);
  http::async_read_header(
      socket_, buffer_, *header_parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

// Waits by reading, not by waiting for readability: a wait re-registers the socket with the
// kernel's poller (one system call per request), while a read that finds nothing queues
// itself on the registration the socket already has.
void Session::AwaitNextRequest() {
  if (buffer_.size() > 0) return ReadHeader();  // pipelined: it has begun already
  ArmTimer(state_->idle_timeout);
  buffer_.reserve(kReadBuffer);
  socket_.async_read_some(buffer_.prepare(kReadBuffer),
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            if (ec) return self->Close();
                            self->buffer_.commit(bytes);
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
  // The request's entry is added before the connection's own one ends, so that a stop never sees
  // the connection idle in between.
  exchange_ = std::make_unique<Exchange>(std::move(header_parser_), remote_addr_,
                                         state_->in_flight.Add(AbortFunction()));
  taken_in_flight_.Reset();
  Exchange& exchange = *exchange_;
  exchange.body = std::make_unique<Body>(*this, exchange);
  exchange.stream = std::make_unique<Stream>(*this, exchange);
  exchange.request.body = exchange.body.get();

  const bool body_done = exchange.parser->is_done();
  if (body_done && state_->answers_at_once &&
      state_->answers_at_once(exchange.request.method, exchange.request.target)) {
    return AnswerAtOnce();
  }
  state_->workers.Submit([self = shared_from_this(), &exchange] { self->RunHandler(exchange); });
  if (body_done) StartWatch();
}

// The request log line is held in the loop's batch: the lines of all requests answered in one
// turn of the loop then reach the log with one write, queued ahead of their replies, so that a
// line is always written before its reply is sent.
void Session::AnswerAtOnce() {
  // No body writer is installed either: the handlers answered here write their replies whole.
  EndedBody ended;
  util::Request& request = exchange_->request;
  request.body = &ended;
  request.log_batch = &log_batch_;
  auto reply = std::make_unique<util::Reply>();
  try {
    state_->handler(request, *reply);
  } catch (...) {
    reply->WriteHeader(500);
  }
  request.body = nullptr;
  request.log_batch = nullptr;
  const auto loop = socket_.get_executor();
  if (log_batch_.StartFlush()) net::post(loop, [&batch = log_batch_] { batch.Flush(); });
  net::post(loop, [self = shared_from_this(), r = std::move(reply)]() mutable {
    self->OnHandlerDone(std::move(r));
  });
}

void Session::RunHandler(Exchange& exchange) {
  auto reply = std::make_unique<util::Reply>();
  reply->SetBodyWriter(exchange.stream.get());
  try {
    state_->handler(exchange.request, *reply);
  } catch (...) {
    // The router's recovery stage reports panics; this only keeps the process alive if a
    // handler was installed without it.
    reply->WriteHeader(500);
    reply->AbortStream();
  }
  FinishPieces(exchange);
  // What the handler built from a large body is freed by now, but kept by the allocator.
  if (exchange.body_read >= kReturnMemoryAfterBody) util::ReturnFreedMemory();
  // The last touch of the exchange on this thread: the loop may drop it once the post has run.
  net::post(socket_.get_executor(), [self = shared_from_this(), r = std::move(reply)]() mutable {
    self->OnHandlerDone(std::move(r));
  });
}

void Session::OnHandlerDone(std::unique_ptr<util::Reply> reply) {
  exchange_->reply = std::move(reply);
  exchange_->handler_done = true;
  if (exchange_->watching) {
    // The pending watch read completes with operation_aborted and then writes the reply.
    beast::error_code ignored;
    socket_.cancel(ignored);
    return;
  }
  WriteReply();
}

util::Result<size_t> Session::ReadBody(Exchange& exchange, char* buf, size_t n) {
  if (n == 0) return size_t{0};
  auto result = std::make_shared<BodyResult>();
  auto future = result->get_future();
  net::post(socket_.get_executor(),
            [self = shared_from_this(), buf, n, result] { self->ReadBodyOnLoop(buf, n, result); });
  auto got = future.get();
  if (got) exchange.body_read += *got;
  return got;
}

void Session::ReadBodyOnLoop(char* buf, size_t n, std::shared_ptr<BodyResult> result) {
  Exchange& exchange = *exchange_;
  if (exchange.aborted) {
    result->set_value(*exchange.ctx->Err());
    return;
  }
  if (exchange.parser->is_done()) {
    result->set_value(size_t{0});
    return;
  }
  if (exchange.need_continue) {
    exchange.need_continue = false;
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
  RequestParser& parser = *exchange.parser;
  parser.get().body().data = buf;
  parser.get().body().size = n;
  // The handler waits for this read, so the exchange outlives it.
  http::async_read_some(
      socket_, buffer_, parser,
      [self = shared_from_this(), &exchange, buf, n, result](beast::error_code ec, size_t) {
        size_t got = n - exchange.parser->get().body().size;
        if (ec == http::error::need_buffer) ec = {};
        if (ec && exchange.aborted) {
          result->set_value(*exchange.ctx->Err());
          return;
        }
        if (ec) {
          result->set_value(util::Error(BodyErrorText(ec)));
          return;
        }
        if (got == 0 && !exchange.parser->is_done()) {
          // Only framing was read (a chunk header).
          self->ReadBodyOnLoop(buf, n, result);
          return;
        }
        if (exchange.parser->is_done()) self->StartWatch();
        result->set_value(got);
      });
}

void Session::StartWatch() {
  Exchange& exchange = *exchange_;
  if (exchange.watching || exchange.handler_done || exchange.peer_gone) return;
  exchange.watching = true;
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->OnWatch(ec, bytes);
                          });
}

// The exchange outlives a pending watch: its reply is written only once the watch has ended.
void Session::OnWatch(beast::error_code ec, size_t bytes) {
  Exchange& exchange = *exchange_;
  exchange.watching = false;
  if (!ec) {
    buffer_.commit(bytes);  // the start of a pipelined request: kept for the next read
  } else if (ec != net::error::operation_aborted) {
    exchange.peer_gone = true;
    exchange.ctx->Cancel();
  }
  if (exchange.handler_done) WriteReply();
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
  // No request under way (none begun since the connection was taken during the stop, or the
  // last one answered): only the connection is there to end.
  if (!exchange_) return Close();
  if (exchange_->aborted) return;
  exchange_->aborted = true;
  exchange_->ctx->Cancel();
  // A pending body or watch read ends with operation_aborted; the reply is still written.
  beast::error_code ignored;
  socket_.cancel(ignored);
}

// Arming happens twice per request, so it leaves a pending wait alone when that ends no later
// than the new deadline: the wait finds the deadline moved and waits again for the rest. A
// request then costs no timer operation, only a wake-up per connection and timeout.
void Session::ArmTimer(std::chrono::milliseconds after) {
  if (after.count() == 0) return DisarmTimer();
  deadline_ = net::steady_timer::clock_type::now() + after;
  if (timer_waiting_ && timer_.expiry() <= deadline_) return;
  WaitForDeadline();
}

void Session::DisarmTimer() { deadline_ = net::steady_timer::time_point::max(); }

void Session::WaitForDeadline() {
  timer_.expires_at(deadline_);  // a wait pending before ends with operation_aborted
  timer_waiting_ = true;
  // The timer does not keep the session alive: the operation it limits does. When that
  // operation is gone (an exception from the parser unwound it), the session ends with it and
  // its connection closes now, not when the timer fires.
  timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (!self || ec) return;
    self->timer_waiting_ = false;
    if (self->deadline_ == net::steady_timer::time_point::max()) return;
    if (net::steady_timer::clock_type::now() >= self->deadline_) return self->Close();
    self->WaitForDeadline();
  });
}

void Session::WriteReply() {
  Exchange& exchange = *exchange_;
  if (exchange.peer_gone) return Close();
  util::Reply& reply = *exchange.reply;
  if (reply.streamed()) return EndStream();
  if (const auto& shared = reply.shared_body()) {
    // Sent from where it is kept: a large cached body costs no copy per reply.
    auto res = std::make_shared<http::response<http::span_body<const char>>>();
    res->body() = {shared->data(), shared->size()};
    return SendReply(std::move(res), shared);
  }
  auto res = std::make_shared<http::response<http::string_body>>();
  res->body() = reply.TakeBody();
  SendReply(std::move(res), nullptr);
}

template <class ReplyBody>
void Session::SendReply(std::shared_ptr<http::response<ReplyBody>> res,
                        std::shared_ptr<const std::string> keep_body) {
  Exchange& exchange = *exchange_;
  const util::Reply& reply = *exchange.reply;
  res->version(exchange.version);
  res->result(reply.started() ? reply.status() : 200);
  for (const auto& f : reply.headers().fields()) res->insert(f.name, f.value);
  StampDate(res->base());
  res->prepare_payload();
  // No content means no length either: a 304's length would be the stored representation's.
  if (res->result() == http::status::no_content || res->result() == http::status::not_modified) {
    res->erase(http::field::content_length);
  }
  if (exchange.head_request) res->body() = {};
  // A body the handler did not read to its end is not drained for a next request: the
  // connection closes instead. While the server stops, a reply is the connection's last.
  const bool body_unread = !exchange.parser->is_done();
  const bool keep = exchange.keep_alive && !body_unread && !state_->stopping;
  res->keep_alive(keep);
  http::async_write(
      socket_, *res,
      [self = shared_from_this(), res, keep_body = std::move(keep_body), keep, body_unread](
          beast::error_code ec, size_t) { self->AfterReply(ec, keep, body_unread); });
}

void Session::AfterReply(beast::error_code ec, bool keep, bool body_unread) {
  exchange_.reset();
  if (!ec && body_unread) return LingerThenClose();
  if (ec || !keep) return Close();
  AwaitNextRequest();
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
  timer_.cancel();
  timer_waiting_ = false;
  exchange_.reset();
  taken_in_flight_.Reset();
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace geodock::http
