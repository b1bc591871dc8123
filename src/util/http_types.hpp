// The plain request and reply records that handlers and middleware work on. The server core
// (src/http) converts to and from the wire; nothing here knows a socket.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::util {

// Header fields in arrival order; names compare without regard to ASCII case.
class LogBatch;

class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of `name`, or the empty text.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void Set(std::string name, std::string value);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Pulls the request body. Blocking; called from handler threads only.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `n` bytes into `buf`; 0 means the body has ended.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Pushes the body of a reply to the client while its handler still runs. Installed by the
// server core; blocking, called from handler threads only.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Sends the status line and `headers` before the first piece, then `bytes` as the next piece
  // of the body. Returns once the bytes are copied and the piece before them has reached the
  // socket, so at most one piece waits in memory. Fails when the connection failed.
  virtual Status Send(int status, const Headers& headers, std::string_view bytes) = 0;
};

struct Request {
  std::string method;
  std::string target;   // the request target exactly as sent (path and query)
  std::string version;  // "HTTP/1.1"
  bool tls = false;
  Headers headers;
  std::string remote_addr;  // "host:port" of the peer; the client-address stage may replace it
  ContextPtr ctx;
  BodyReader* body = nullptr;  // not owned; valid while the handler runs
  std::map<std::string, std::string, std::less<>> params;  // path parameters by name
  // The pattern of the route that took the request ("/layers/{layer}"), set by the router and
  // owned by it; empty when no route did.
  std::string_view route;
  // Where the request log line waits to be written with others, for a request the server
  // answers on its I/O thread (it writes the line before the reply); none: written at once.
  LogBatch* log_batch = nullptr;

  // The path parameter `name`, or the empty text.
  std::string Param(std::string_view name) const;
};

// A reply being written: the first status written is kept, body bytes are appended.
class Reply {
 public:
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }

  // Records `status` unless a status was already recorded.
  void WriteHeader(int status);
  // Appends body bytes; records status 200 first when none was recorded.
  void Write(std::string_view bytes);
  // Makes `bytes` the whole body without copying it, recording status 200 first when none was
  // recorded: for a body kept elsewhere and sent by many replies (a cached tile). A Write after
  // it appends to a copy.
  void WriteShared(std::shared_ptr<const std::string> bytes);

  // 0 while nothing was written.
  int status() const { return status_; }
  bool started() const { return status_ != 0; }
  const std::string& body() const { return shared_body_ ? *shared_body_ : body_; }
  // Hands the written body over, leaving this reply's empty; for the server core once the reply
  // is complete, so that a large body is not copied on its way out.
  std::string TakeBody() { return std::move(body_); }
  // The body given to WriteShared, or none; for the server core, which sends it as it is.
  const std::shared_ptr<const std::string>& shared_body() const { return shared_body_; }

  // A streamed body goes to the client piece by piece while the handler runs, for replies too
  // large to hold; a reply is either written or streamed, never both. The server core installs
  // the writer; a reply without one (tests, a handler called directly) appends the pieces to
  // body().
  void SetBodyWriter(BodyWriter* writer) { writer_ = writer; }
  // Sends `bytes` as the next piece, recording status 200 first when none was recorded; the
  // status and headers go out with the first piece and cannot change after it. Fails when the
  // client cannot take the bytes; nothing more should be streamed then.
  Status Stream(std::string_view bytes);
  // Marks a streamed reply as cut short (a failure after the first piece): the connection
  // closes without the body's end mark, so the client cannot take it for complete.
  void AbortStream() { aborted_ = true; }
  bool streamed() const { return streamed_; }
  bool aborted() const { return aborted_; }
  // Body bytes written or streamed so far.
  size_t body_size() const { return body().size() + streamed_bytes_; }

 private:
  int status_ = 0;
  Headers headers_;
  std::string body_;
  std::shared_ptr<const std::string> shared_body_;  // set: the body, in place of body_
  BodyWriter* writer_ = nullptr;
  bool streamed_ = false;
  bool aborted_ = false;
  size_t streamed_bytes_ = 0;
};

// What answers a request: fills `reply` from `request`, never touching a socket.
using Handler = std::function<void(Request&, Reply&)>;

}  // namespace geodock::util
