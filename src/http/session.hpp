// Session: one client connection. Reads a request header, hands the request to the worker pool,
// feeds the handler's body reads from the socket, watches for the client going away while the
// handler runs, and writes the handler's reply: whole once the handler returns, or streamed in
// pieces while it runs (session_stream.cpp). Closes connections whose header or next request is
// overdue. What belongs to one request lives in its Exchange. Internal to the server core.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <future>
#include <memory>

#include "http/exchange.hpp"
#include "http/in_flight.hpp"
#include "http/server.hpp"
#include "http/worker_pool.hpp"
#include "util/context.hpp"
#include "util/log_batch.hpp"

namespace geodock::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// What every session of one server shares.
struct ServerState {
  Handler handler;
  std::function<bool(std::string_view, std::string_view)> answers_at_once;  // may be unset
  std::chrono::milliseconds read_header_timeout{0};                         // zero: no limit
  std::chrono::milliseconds idle_timeout{0};                                // zero: no limit
  // Set once a graceful stop begins: replies then close their connections.
  std::atomic<bool> stopping{false};
  // Connections taken after the stop began: each is in flight until its request begins, and is
  // not itself a request.
  std::atomic<uint64_t> taken_while_stopping{0};
  InFlight in_flight;
  WorkerPool workers;
};

// Every member function runs on the connection's loop, except those marked as running on the
// handler's thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `log_batch` belongs to the loop that runs `socket` and outlives the session.
  Session(tcp::socket socket, std::shared_ptr<ServerState> state, util::LogBatch& log_batch);
  ~Session();
  void Start();

 private:
  class Body;
  class Stream;
  using BodyResult = std::promise<util::Result<size_t>>;
  using PieceResult = std::promise<util::Status>;

  void ReadHeader();
  // After a kept-alive reply: waits (up to the idle timeout) for the next request to begin.
  void AwaitNextRequest();
  void OnHeader(beast::error_code ec);
  void Dispatch();
  // Handler's thread.
  void RunHandler(Exchange& exchange);
  // Runs the handler of a request without a body on this I/O thread and writes its reply.
  void AnswerAtOnce();
  void OnHandlerDone(std::unique_ptr<util::Reply> reply);

  // Handler's thread, through Body; blocks until bytes, the end, or an error.
  util::Result<size_t> ReadBody(Exchange& exchange, char* buf, size_t n);
  void ReadBodyOnLoop(char* buf, size_t n, std::shared_ptr<BodyResult> result);

  void StartWatch();
  void OnWatch(beast::error_code ec, size_t bytes);

  // Streamed replies. SendPiece and FinishPieces run on the handler's thread, the rest on the
  // connection's loop.
  util::Status SendPiece(Exchange& exchange, int status, const util::Headers& headers,
                         std::string_view bytes);
  static void FinishPieces(Exchange& exchange);
  void WritePiece(std::shared_ptr<std::string> header, std::shared_ptr<std::string> piece,
                  std::shared_ptr<PieceResult> result);
  std::string StreamHeader(int status, const util::Headers& headers);
  void EndStream();

  // Adds a Date field unless the handler set one.
  static void StampDate(beast::http::fields& fields);

  // Ends the request early for a stop's deadline: cancels its context and its pending reads.
  void Abort();
  // Abort, posted to the connection's loop while the session lives: for in-flight entries.
  InFlight::Abort AbortFunction();

  // Closes the connection when `after` passes, unless re-armed or disarmed first.
  void ArmTimer(std::chrono::milliseconds after);
  void DisarmTimer();
  // Starts a wait that ends at deadline_, replacing any pending one.
  void WaitForDeadline();

  void WriteReply();
  // Completes `res` from the reply's status and headers and writes it; `keep_body` holds the
  // bytes a span body points into until the write has ended.
  template <class ReplyBody>
  void SendReply(std::shared_ptr<beast::http::response<ReplyBody>> res,
                 std::shared_ptr<const std::string> keep_body);
  // The reply is written (or failed): the exchange ends, and the connection reads its next
  // request, drops a body the handler left unread, or closes.
  void AfterReply(beast::error_code ec, bool keep, bool body_unread);
  void WriteBadRequest(int status, std::string_view text);
  void LingerThenClose();
  void DropUnread();
  // Never called while a handler runs: an exchange still there ends with the connection.
  void Close();

  // All on the loop.
  tcp::socket socket_;
  std::shared_ptr<ServerState> state_;
  // The loop's held request log lines, for the requests answered at once.
  util::LogBatch& log_batch_;
  net::steady_timer timer_;
  net::steady_timer::time_point deadline_ = net::steady_timer::time_point::max();  // max: none
  bool timer_waiting_ = false;  // a wait of timer_ is pending (or its success is queued)
  size_t lingered_ = 0;         // bytes dropped after an early reply
  std::string remote_addr_;
  beast::flat_buffer buffer_;
  // A connection taken after a stop began is in flight until its first request is.
  InFlight::Entry taken_in_flight_;
  // The parser of the request whose header is being read; its exchange takes it over.
  std::unique_ptr<RequestParser> header_parser_;
  // The request being answered; none between requests. Set and dropped on the loop only, while
  // no handler runs, so the handler's thread may hold a reference to it.
  std::unique_ptr<Exchange> exchange_;
};

}  // namespace geodock::http
