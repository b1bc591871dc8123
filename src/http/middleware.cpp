/*
 * Wraps a handler in stages, each a function that takes the next handler and returns a new one
 * around it. The stages share one request and reply: they change the remote address or the context
 * in place, and outer stages see what inner ones left there. Work that must follow the handler
 * sits in a scope guard, so the log line and the deadline check also happen when a later stage
 * throws. The log line is built at the end from the reply's status and size.
 */
#include "http/middleware.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <exception>

#include "util/log_batch.hpp"
#include "util/stacktrace.hpp"

namespace geodock::http {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kBrightBlue = "\x1b[34;1m";
constexpr const char* kBrightMagenta = "\x1b[35;1m";
constexpr const char* kBrightCyan = "\x1b[36;1m";
constexpr const char* kBrightGreen = "\x1b[32;1m";
constexpr const char* kBrightYellow = "\x1b[33;1m";
constexpr const char* kBrightRed = "\x1b[31;1m";

// Runs `fn` when the scope ends, however it ends.
template <class F>
struct Finally {
  // Called from a destructor, which is noexcept, so an exception escaping `fn` would end the
  // process.
  F fn;
  ~Finally() { fn(); }
};
template <class F>
Finally(F) -> Finally<F>;

// Rethrows the exception to sort it by type; anything that is neither a std::exception nor a
// string gets a fixed text.
std::string PanicValue(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const char* s) {
    return s;
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

std::string PanicReport(const std::string& value) {
  std::string raw;
  auto frames = util::CaptureStack(2, &raw);
  std::string out = "\n panic: " + value + "\n \n";
  // With no frames, whatever CaptureStack left in `raw` is reported instead.
  if (frames.empty()) return out + raw;
  bool first = true;
  for (const auto& f : frames) {
    out += first ? " -> " : "    ";
    out += f.function + "\n      " + f.location + "\n";
    first = false;
  }
  return out;
}

// The shortest decimal of `value / unit` with at most `digits` fraction digits.
std::string Fraction(int64_t value, int64_t unit, int digits) {
  std::string out = std::to_string(value / unit);
  int64_t frac = value % unit;
  if (frac == 0) return out;
  // `unit` must be 10 to the power of `digits`, because the padding keeps leading zeros: 1050 over
  // 1000 leaves 50, padded to "050" and trimmed to "05", giving "1.05".
  std::string f = fmt::format("{:0{}d}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

Handler Chain(const std::vector<Middleware>& stages, Handler last) {
  Handler h = std::move(last);
  // Goes backwards so that the first stage ends up outside: stages A and B give A(B(last)).
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

bool IsPlainIP(const std::string& text) {
  // Sixteen bytes hold the larger of the two results, an IPv6 address.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

Middleware ClientAddress() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](util::Request& req, util::Reply& reply) {
      std::string ip = req.headers.Get("True-Client-IP");
      if (ip.empty()) ip = req.headers.Get("X-Real-IP");
      if (ip.empty()) {
        ip = req.headers.Get("X-Forwarded-For");
        ip = ip.substr(0, ip.find(','));
      }
      // The header is chosen before this check: a True-Client-IP that is no address leaves the
      // remote address as it was, even when X-Real-IP holds a valid one.
      if (!ip.empty() && IsPlainIP(ip)) req.remote_addr = ip;
      next(req, reply);
    };
  };
}

Middleware Recoverer(std::function<void(std::string_view)> report) {
  return [report = std::move(report)](Handler next) -> Handler {
    return [report, next = std::move(next)](util::Request& req, util::Reply& reply) {
      try {
        next(req, reply);
      } catch (...) {
        report(PanicReport(PanicValue(std::current_exception())));
        if (req.headers.Get("Connection") != "Upgrade") reply.WriteHeader(500);
        reply.AbortStream();  // a body streamed in part must not look complete
      }
    };
  };
}

Middleware Deadline(std::chrono::milliseconds timeout) {
  return [timeout](Handler next) -> Handler {
    return [timeout, next = std::move(next)](util::Request& req, util::Reply& reply) {
      auto parent = req.ctx ? req.ctx : util::Context::Background();
      auto ctx = util::Context::WithDeadline(parent, util::Context::Clock::now() + timeout);
      req.ctx = ctx;
      // Runs before the catch block of an outer stage, so when the deadline has passed and a later
      // stage throws, the 504 comes first. The parent context goes back so that outer stages do
      // not see the child.
      Finally release{[&] {
        if (ctx->DeadlineExceeded()) reply.WriteHeader(504);
        req.ctx = parent;
      }};
      next(req, reply);
    };
  };
}

Middleware RequestLog(const RequestLogger& logger) {
  // Holds the logger by reference, so it must outlive the handler.
  return [&logger](Handler next) -> Handler {
    return [&logger, next = std::move(next)](util::Request& req, util::Reply& reply) {
      auto start = std::chrono::steady_clock::now();
      // Remote address and status are read when the scope ends, so the line shows what later
      // stages set.
      Finally log{[&] { logger.Log(req, reply, std::chrono::steady_clock::now() - start); }};
      next(req, reply);
    };
  };
}

void RequestLogger::Log(const util::Request& req, const util::Reply& reply,
                        std::chrono::nanoseconds elapsed) const {
  auto paint = [this](std::string& line, const char* colour, std::string_view text) {
    if (colour_) line += colour;
    line += text;
    if (colour_) line += kReset;
  };
  int status = reply.status();
  // Upper bounds are exclusive: 299 is green, 300 cyan and 404 yellow.
  const char* status_colour = status < 200   ? kBrightBlue
                              : status < 300 ? kBrightGreen
                              : status < 400 ? kBrightCyan
                              : status < 500 ? kBrightYellow
                                             : kBrightRed;
  const char* time_colour = elapsed < std::chrono::milliseconds(500) ? kGreen
                            : elapsed < std::chrono::seconds(5)      ? kYellow
                                                                     : kRed;
  std::string line;
  paint(line, kCyan, "\"");
  paint(line, kBrightMagenta, req.method + " ");
  paint(line, kCyan,
        fmt::format("{}://{}{} {}\" ", req.tls ? "https" : "http", req.headers.Get("Host"),
                    req.target, req.version));
  line += "from " + req.remote_addr + " - ";
  paint(line, status_colour, fmt::format("{:03d}", status));
  paint(line, kBrightBlue, fmt::format(" {}B", reply.body_size()));
  line += " in ";
  paint(line, time_colour, FormatDuration(elapsed));
  if (req.log_batch) {
    req.log_batch->Add(out_, line);
  } else {
    out_.Print(line);
  }
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  if (ns < 0) ns = -ns;
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + Fraction(ns, 1000, 3) + "\xc2\xb5s";
  if (ns < 1000000000) return sign + Fraction(ns, 1000000, 6) + "ms";
  int64_t hours = ns / 3600000000000;
  // For 90250000000 ns, hours are 0, minutes 1 and 30250000000 ns remain, giving "1m30.25s".
  int64_t minutes = ns / 60000000000 % 60;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Once there are hours, minutes are written even when 0: 3600.5 seconds give "1h0m0.5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + Fraction(ns % 60000000000, 1000000000, 9) + "s";
}

}  // namespace geodock::http
