// The request stages every request passes before routing: client address from proxy headers,
// panic recovery, the request deadline and the request log. router.cpp assembles them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"
#include "util/log.hpp"

namespace geodock::http {

using Middleware = std::function<Handler(Handler next)>;

// Wraps `last` in `stages`, the first stage outermost.
Handler Chain(const std::vector<Middleware>& stages, Handler last);

// Replaces the remote address with the first of True-Client-IP, X-Real-IP or X-Forwarded-For
// (up to its first comma) that is non-empty, when that text is a plain IPv4 or IPv6 address.
Middleware ClientAddress();

// Catches an exception from later stages, writes a report through `report` (raw text, no
// prefix), and answers 500 unless a status was already written or Connection is "Upgrade"; a
// reply streamed in part is cut short.
Middleware Recoverer(std::function<void(std::string_view)> report);

// Runs later stages under a child context that ends after `timeout`; answers 504 when it ended
// that way and nothing was written.
Middleware Deadline(std::chrono::milliseconds timeout);

// Writes one line per request after later stages return (also when they throw).
class RequestLogger {
 public:
  RequestLogger(util::Logger& out, bool colour) : out_(out), colour_(colour) {}
  void Log(const util::Request& request, const util::Reply& reply,
           std::chrono::nanoseconds elapsed) const;

 private:
  util::Logger& out_;
  bool colour_;
};
Middleware RequestLog(const RequestLogger& logger);

// A duration as "152.3ms", "1.5µs", "1m30.25s", "0s": the shortest exact decimal in its unit.
std::string FormatDuration(std::chrono::nanoseconds d);

// True when `text` is an IPv4 or IPv6 address in plain form (no port, brackets or zone).
bool IsPlainIP(const std::string& text);

}  // namespace geodock::http
