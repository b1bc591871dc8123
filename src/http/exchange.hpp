// Exchange: one request on a Session and everything that lives until its reply is written — the
// body parser, the request record and its context, the handler's reply, the in-flight entry and
// the flags of this one request. The session makes one when a request header has arrived whole
// and drops it after the reply's last byte (or with the connection). Internal to the server core.
#pragma once

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <future>
#include <memory>

#include "http/in_flight.hpp"
#include "util/context.hpp"
#include "util/http_types.hpp"

namespace geodock::http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Each member says which thread owns it: "loop" is the connection's I/O thread, "handler" the
// worker that runs the handler (or the loop itself for a request answered at once). The loop
// hands the exchange to the handler when it submits the request, and takes the reply back by a
// post, so each hand-over orders the two threads' accesses.
struct Exchange {
  // Takes a parser holding a whole header. `remote_addr` is the connection's peer.
  Exchange(std::unique_ptr<RequestParser> parser, const std::string& remote_addr,
           InFlight::Entry in_flight);

  // Set here and only read afterwards, by either thread.
  const unsigned version;  // 10 or 11
  const bool head_request;
  const bool keep_alive;  // as the client asked; the reply may still close

  // Loop: reads the body into the handler's buffers.
  std::unique_ptr<RequestParser> parser;
  // Made on the loop, then the handler's; the context is cancelled on the loop.
  util::Request request;
  util::ContextPtr ctx;
  // From the whole header to the end of the reply.
  InFlight::Entry in_flight;
  // The handler's view of the body and of a streamed reply; they call back into the session.
  std::unique_ptr<util::BodyReader> body;
  std::unique_ptr<util::BodyWriter> stream;

  // Handler: what the running handler has read and sent.
  size_t body_read = 0;                  // body bytes read
  size_t pieces = 0;                     // streamed pieces sent
  std::future<util::Status> piece_done;  // the streamed piece in flight

  // Loop.
  std::unique_ptr<util::Reply> reply;  // once the handler is done
  bool need_continue;                  // "100 Continue" is owed before the first body read
  bool handler_done = false;
  bool watching = false;       // a read is pending that notices the client going away
  bool peer_gone = false;      // the client went away: no reply is written
  bool aborted = false;        // a stop's deadline ended the request
  bool stream_keep = false;    // a streamed reply keeps the connection open
  bool stream_failed = false;  // writing a streamed piece failed
};

}  // namespace geodock::http
