/*
 * Sends requests over a blocking loopback socket and parses the replies by hand. Bytes received
 * beyond the current reply stay in buf_, so several replies can be read from one connection in
 * turn. ReadReply turns its timeout into one deadline, which Fill applies to each wait, and
 * Request wraps connecting, sending and reading for a single exchange.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace geodock::test {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters of b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values other than EOF,
           // which a plain char can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string> HttpReply::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

Connection::Connection(uint16_t port) {
  fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) return;
  sockaddr_in addr = Loopback(port);
  // A failed connect drops the socket, so ok() covers both failures.
  if (::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

void Connection::Close() { fd_.Reset(); }

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connection::Fill(std::chrono::steady_clock::time_point deadline) {
  // The time left is worked out anew on each call, so a server that sends a few bytes at a time
  // cannot stretch the total. Less than a millisecond rounds down to zero and counts as expired.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_.Get(), POLLIN, 0};
  // Waiting in poll bounds the time; recv alone could block past the deadline.
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<HttpReply> Connection::ReadReply(std::chrono::milliseconds timeout, bool head) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end;
    // The buffer is checked first, as an earlier read may already have brought this reply.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return std::nullopt;
    }
    HttpReply reply;
    std::string head_text = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t line_end = head_text.find("\r\n");
    reply.status_line = head_text.substr(0, line_end);
    // "HTTP/1.1 " takes nine characters, so parsing starts at the status code.
    reply.status = std::atoi(reply.status_line.c_str() + 9);
    // Without header fields there is no line break in the head, and the loop below is skipped.
    size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
      size_t next = head_text.find("\r\n", pos);
      if (next == std::string::npos) next = head_text.size();
      std::string line = head_text.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      // For a value of blanks only, the search returns npos and the whole value is erased.
      value.erase(0, value.find_first_not_of(' '));
      reply.headers.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    if (reply.status == 100) continue;  // interim reply: the final one follows
    // A reply to HEAD may announce a Content-Length without sending a body, so waiting for one
    // would run into the timeout.
    if (head || reply.status == 204 || reply.status == 304) return reply;  // never a body
    if (EqualFold(reply.Header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        size_t crlf;
        while ((crlf = buf_.find("\r\n")) == std::string::npos) {
          if (!Fill(deadline)) return std::nullopt;
        }
        size_t size = std::strtoul(buf_.c_str(), nullptr, 16);
        // Waits for the size line, its CRLF, the data and the closing CRLF. For "5\r\nhello\r\n",
        // crlf is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed.
        while (buf_.size() < crlf + 2 + size + 2) {
          if (!Fill(deadline)) return std::nullopt;
        }
        reply.body.append(buf_, crlf + 2, size);
        buf_.erase(0, crlf + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (std::string len = reply.Header("Content-Length"); !len.empty()) {
      size_t n = std::strtoul(len.c_str(), nullptr, 10);
      while (buf_.size() < n) {
        if (!Fill(deadline)) return std::nullopt;
      }
      reply.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      while (Fill(deadline)) {
      }
      reply.body = std::move(buf_);
      buf_.clear();
    }
    return reply;
  }
}

bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_.Get(), POLLIN, 0};
    // Short waits of 50 ms let the loop look at the deadline again.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    ssize_t n = ::recv(fd_.Get(), &c, 1, 0);
    // An error such as a connection reset counts as closed too, not just EOF.
    if (n <= 0) return true;
    // Data that arrives before the close is kept for a later ReadReply.
    buf_.push_back(c);
  }
  return false;
}

std::string RequestText(uint16_t port, std::string_view method, std::string_view target,
                        std::string_view body, const Headers& headers) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    // The caller's own framing is sent untouched, so a test can announce a length that differs
    // from the body.
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding")) has_length = true;
  }
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT")) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n";
  req += body;
  return req;
}

std::optional<HttpReply> Request(uint16_t port, std::string_view method, std::string_view target,
                                 std::string_view body, const Headers& headers) {
  Connection conn(port);
  if (!conn.ok()) return std::nullopt;
  if (!conn.Send(RequestText(port, method, target, body, headers))) return std::nullopt;
  // The flag tells ReadReply not to wait for a body after HEAD.
  return conn.ReadReply(std::chrono::seconds(60), method == "HEAD");
}

}  // namespace geodock::test
