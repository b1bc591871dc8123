/*
 * Answers HTTP/1.1 on loopback with one accepting thread and one blocking thread per connection. A
 * connection thread parses a request through Reader, records it, wakes waiters, picks a reply,
 * waits out its delay and writes it, then starts again until a read or write fails or one side
 * asks to close. mu_ guards the request log, reply queue, handler, descriptors and connection
 * threads, while changed_ signals both new requests and the stop. Stop joins the acceptor before
 * it takes the list of connection threads, so no thread can be added after that.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace geodock::test {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The four-iterator form returns false for texts of different length, so no separate size check
  // is needed.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  // The bound is a sum because a subtraction would wrap for a needle longer than the haystack.
  // With "chunked" in "gzip", 0 + 7 <= 4 is false and the loop never runs.
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsIgnoreCase(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// The result points into the caller's text, so it must be copied before that text goes away.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void Die(const char* what) {
  std::perror(what);
  std::abort();
}

// Buffered reads from a blocking socket; every read returns nullopt once the peer or Stop
// has closed the connection.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // The bytes up to (without) the next CRLF.
  std::optional<std::string> Line() {
    for (;;) {
      // The buffer is searched before the socket is read, because one recv can bring several
      // lines. Searching it whole also finds a CRLF whose two bytes came in separate reads.
      size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return line;
      }
      if (!Fill()) return std::nullopt;
    }
  }

  std::optional<std::string> Exact(size_t n) {
    // For n = 0 this returns an empty text without touching the socket, so "Content-Length: 0"
    // does not block.
    while (buf_.size() < n) {
      if (!Fill()) return std::nullopt;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  bool Fill() {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer has ended its side; it and the remaining errors both count as the end
      // of the connection.
      return false;
    }
  }

  int fd_;
  std::string buf_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadChunkedBody(Reader& in) {
  std::string body;
  for (;;) {
    auto size_line = in.Line();
    if (!size_line) return std::nullopt;
    char* end = nullptr;
    // Parsing stops at the first character that is not a hex digit, so "1a;x=y" gives 26. If no
    // digit was read, end still points at the start and the request counts as malformed.
    unsigned long size = std::strtoul(size_line->c_str(), &end, 16);
    if (end == size_line->c_str()) return std::nullopt;
    if (size == 0) break;
    auto data = in.Exact(size);
    // The extra two bytes are the CRLF after the chunk data; they must be consumed so that the
    // next Line starts at a size line.
    if (!data || !in.Exact(2)) return std::nullopt;
    body += *data;
  }
  for (;;) {  // trailer fields up to the empty line
    auto line = in.Line();
    if (!line) return std::nullopt;
    if (line->empty()) return body;
  }
}

// Reads one request; nullopt when the connection ended or the request is malformed.
std::optional<RecordedRequest> ReadRequest(Reader& in, int fd) {
  auto request_line = in.Line();
  if (!request_line) return std::nullopt;
  RecordedRequest req;
  // Splitting at the first and last space keeps spaces inside the target: "GET /a b HTTP/1.1"
  // gives "/a b". With a single space both positions are equal and the line is rejected.
  size_t sp1 = request_line->find(' ');
  size_t sp2 = request_line->rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  req.method = request_line->substr(0, sp1);
  req.target = request_line->substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = request_line->substr(sp2 + 1);
  for (;;) {
    auto line = in.Line();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    size_t colon = line->find(':');
    if (colon == std::string::npos) return std::nullopt;
    req.headers.emplace_back(line->substr(0, colon),
                             std::string(TrimBlanks(std::string_view(*line).substr(colon + 1))));
  }
  // This has to go out before the body is read: a client waiting for the go-ahead holds the body
  // back, and both sides would wait.
  if (EqualsIgnoreCase(req.Header("Expect"), "100-continue") &&
      !WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  // Chunked coding wins over a Content-Length. With neither, the body is empty and the bytes that
  // follow belong to the next request.
  if (ContainsIgnoreCase(req.Header("Transfer-Encoding"), "chunked")) {
    auto body = ReadChunkedBody(in);
    if (!body) return std::nullopt;
    req.body = std::move(*body);
  } else if (req.HasHeader("Content-Length")) {
    auto body = in.Exact(std::strtoull(req.Header("Content-Length").c_str(), nullptr, 10));
    if (!body) return std::nullopt;
    req.body = std::move(*body);
  }
  return req;
}

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

std::string FormatReply(const ScriptedReply& reply, bool close) {
  std::string out = "HTTP/1.1 " + reply.status + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // A length given by the script is sent as it stands, even if it differs from the size of the
  // body.
  if (!HasHeader(reply.headers, "Content-Length")) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  if (close && !HasHeader(reply.headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  out += reply.body;
  return out;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  // The qualifier is needed because the member function hides the free function of the same name.
  return test::HasHeader(headers, name);
}

FakeHttpServer::FakeHttpServer() {
  listen_fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen_fd_) Die("fake server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Die("fake server: bind");
  }
  if (::listen(listen_fd_.Get(), 64) != 0) Die("fake server: listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Die("fake server: getsockname");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the listening socket as soon as it runs.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() { Stop(); }

std::string FakeHttpServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::Enqueue(ScriptedReply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(reply));
}

void FakeHttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeHttpServer::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool FakeHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate is tested first, so this returns at once if enough requests are already there.
  // Stop wakes the wait but does not end it, as only the count decides.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t FakeHttpServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

void FakeHttpServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // Makes the destructor harmless after an explicit Stop: a thread may be joined only once.
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  // On Linux, shutting down a listening socket wakes a thread blocked in accept().
  ::shutdown(listen_fd_.Get(), SHUT_RDWR);
  // Joined without holding mu_, because AcceptLoop needs the lock to see stopping_ and return.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    // shutdown wakes a thread blocked in recv or send but leaves the descriptor open, as its Serve
    // call owns and closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without mu_, which Serve takes before
    // it ends.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void FakeHttpServer::AcceptLoop() {
  for (;;) {
    util::UniqueFd fd(::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::lock_guard lock(mu_);
    // Tested before the descriptor, because accept4 fails once the listening socket is shut down
    // and the loop would otherwise spin. A connection accepted just as the stop begins is closed
    // by fd.
    if (stopping_) return;
    if (!fd) continue;  // EINTR, ECONNABORTED: keep accepting
    ++accepted_;
    open_fds_.push_back(fd.Get());
    // The descriptor and its thread are added under the same lock, so Stop sees both or neither.
    // Threads that have finished stay in the list until Stop joins them.
    connections_.emplace_back([this, fd = std::move(fd)]() mutable { Serve(std::move(fd)); });
  }
}

void FakeHttpServer::Serve(util::UniqueFd fd) {
  // One Reader serves the whole connection, since it may already hold the start of the next
  // request.
  Reader in(fd.Get());
  for (;;) {
    auto request = ReadRequest(in, fd.Get());
    if (!request) break;
    bool close_requested = ContainsIgnoreCase(request->Header("Connection"), "close") ||
                           request->version == "HTTP/1.0";
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply is chosen, so a client that has its answer will find its request
      // in the log.
      requests_.push_back(*request);
    }
    changed_.notify_all();
    ScriptedReply reply = NextReply(*request);
    if (!Pause(reply.delay)) break;
    bool close = close_requested || reply.close;
    if (!WriteAll(fd.Get(), FormatReply(reply, close)) || close) break;
  }
  std::lock_guard lock(mu_);
  // Removed before fd closes on return, so Stop cannot shut down a descriptor number that has
  // since been reused.
  std::erase(open_fds_, fd.Get());
}

ScriptedReply FakeHttpServer::NextReply(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    if (!queue_.empty()) {
      ScriptedReply reply = std::move(queue_.front());
      queue_.pop_front();
      return reply;
    }
    // Copied under the lock, so SetHandler can replace the handler while this copy runs.
    handler = handler_;
  }
  // Outside the lock, so that handlers of concurrent connections run in parallel.
  return handler ? handler(request) : ScriptedReply{};
}

bool FakeHttpServer::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // changed_ is also notified for new requests, and the predicate keeps those from cutting the
  // delay short. A zero delay skips the wait but still reports a stop.
  if (delay.count() > 0) changed_.wait_for(lock, delay, [&] { return stopping_; });
  return !stopping_;
}

}  // namespace geodock::test
