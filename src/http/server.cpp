#include "http/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "http/session.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"

namespace geodock::http {

// One event loop per I/O thread, each run by that thread alone: a connection lives on one loop
// for its whole life, so its handlers need no strand, and the loops share no scheduler lock and
// never wake each other. The listener, its retry timer and the stop run on the first loop.
struct Server::Impl {
  explicit Impl(int threads)
      : loops(MakeLoops(threads)),
        log_batches(loops.size()),
        acceptor(Loop(0)),
        retry(Loop(0)),
        stop_deadline(Loop(0)) {}

  static std::vector<std::unique_ptr<net::io_context>> MakeLoops(int threads) {
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (int i = 0; i < std::max(threads, 1); ++i) {
      loops.push_back(std::make_unique<net::io_context>(1));
    }
    return loops;
  }

  net::io_context& Loop(size_t i) { return *loops.at(i); }
  // The loop for the next accepted connection, in turn. Only the first loop's thread calls it.
  size_t NextLoop() { return next_loop++ % loops.size(); }
  void StopLoops() {
    for (auto& loop : loops) loop->stop();
  }

  void Accept();
  // Accepts every connection waiting on the listener; returns their descriptors.
  std::vector<util::UniqueFd> TakePending();
  // Starts a session for each descriptor, on the loops in turn.
  void Serve(std::vector<util::UniqueFd> fds, const tcp::endpoint::protocol_type& protocol);
  void RunLoop(net::io_context& loop);
  void BeginShutdown(std::chrono::steady_clock::time_point deadline);

  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<util::LogBatch> log_batches;  // one per loop, same order
  size_t next_loop = 0;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  net::steady_timer stop_deadline;
  std::shared_ptr<ServerState> state;
  std::optional<util::Error> failure;
  // Written on the I/O threads before Run() returns, read after.
  uint64_t in_flight_at_stop = 0;
  uint64_t added_before_stop = 0;
  Drained drained;
};

namespace {

// Splits "host:port"; the host may be empty or a bracketed IPv6 literal.
util::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return util::Error("listen tcp " + address + ": address " + address +
                       ": missing port in address");
  }
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::make_pair(host, address.substr(colon + 1));
}

util::Error ListenError(const std::string& address, const beast::error_code& ec) {
  return util::Error("listen tcp " + address + ": " + ec.message());
}

// Transient accept failures (out of descriptors, a connection reset before it was accepted)
// are retried after a pause instead of ending the server. While the pause lasts no accept is
// pending, so the waiting connections do not wake the loop.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

bool Transient(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec.value() == ENFILE || ec.value() == ENOMEM;
}

}  // namespace

// An exception that escapes a completion handler ends only the connection it came from: its
// session is released while the stack unwinds, and the loop goes on. Beast 1.81 throws
// std::length_error from the header parser for a single field over 64 KiB.
void Server::Impl::RunLoop(net::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      util::StdLog().Printf("http: connection dropped: {}", e.what());
    }
  }
}

void Server::Impl::Accept() {
  const size_t loop = NextLoop();
  acceptor.async_accept(Loop(loop), [this, loop](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    util::LogBatch& log_batch = log_batches[loop];
    // Accepted as the stop began, it was made before: it is served like the others.
    if (!ec && state->stopping) {
      return std::make_shared<Session>(std::move(socket), state, log_batch)->Start();
    }
    if (state->stopping) return;
    if (ec && Transient(ec)) {
      retry.expires_after(kAcceptPause);
      retry.async_wait([this](beast::error_code ec) {
        if (!ec && !state->stopping) Accept();
      });
      return;
    }
    if (ec) {
      failure = util::Error("accept: " + ec.message());
      StopLoops();
      return;
    }
    std::make_shared<Session>(std::move(socket), state, log_batch)->Start();
    Accept();
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Stop();
  impl_->StopLoops();
}

util::Result<std::unique_ptr<Server>> Server::Listen(const std::string& address, Handler handler,
                                                     ServerOptions options) {
  auto split = SplitHostPort(address);
  if (!split.ok()) return split.error();
  const auto& [host, port] = *split;

  auto impl = std::make_unique<Impl>(options.io_threads);
  beast::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), 0);
  } else {
    tcp::resolver resolver(impl->Loop(0));
    auto results =
        resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return ListenError(address, ec);
    endpoint = results.begin()->endpoint();
  }
  if (host.empty()) {
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || p < 0 || p > 65535) {
      return util::Error("listen tcp " + address + ": unknown port");
    }
    endpoint.port(static_cast<uint16_t>(p));
  }

  auto& acc = impl->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (ec && host.empty()) {  // no IPv6 on this machine: every IPv4 interface instead
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    ec = {};
    acc.open(endpoint.protocol(), ec);
  }
  if (ec) return ListenError(address, ec);
  if (endpoint.protocol() == tcp::v6() && host.empty()) {
    acc.set_option(net::ip::v6_only(false), ec);
  }
  acc.set_option(net::socket_base::reuse_address(true), ec);
  acc.bind(endpoint, ec);
  if (ec) return ListenError(address, ec);
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return ListenError(address, ec);

  impl->state = std::make_shared<ServerState>();
  impl->state->handler = std::move(handler);
  impl->state->answers_at_once = std::move(options.answers_at_once);
  impl->state->read_header_timeout = options.read_header_timeout;
  impl->state->idle_timeout = options.idle_timeout;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

uint16_t Server::Port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

util::Status Server::Run() {
  // Only Stop, the end of a Shutdown or a failure end the loop: while a stop drains, a handler
  // may run with no operation of its connection pending.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (auto& loop : impl_->loops) work.push_back(net::make_work_guard(*loop));
  impl_->Accept();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl_->loops.size(); ++i) {
    threads.emplace_back([this, i] { impl_->RunLoop(impl_->Loop(i)); });
  }
  impl_->RunLoop(impl_->Loop(0));
  for (auto& t : threads) t.join();
  // A stop that ended the loops before their queued flushes ran still leaves no line behind.
  for (auto& batch : impl_->log_batches) batch.Flush();
  if (impl_->failure) return *impl_->failure;
  return util::Ok();
}

// Closing the listener resets the connections the system has completed but the server not yet
// taken: a client, or a load balancer, that sent its request on one would lose it. They are
// taken straight from the descriptor, beside the accept still pending on it, and the listener
// stops listening in the very next call, before any of them is started: a connection completed
// in between is reset, so that window is kept as short as the calls allow. (Shutting the read
// side of a listening socket stops it at once; the close that follows also unregisters it.)
std::vector<util::UniqueFd> Server::Impl::TakePending() {
  std::vector<util::UniqueFd> taken;
  const int listener = acceptor.native_handle();
  for (;;) {
    util::UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      ::shutdown(listener, SHUT_RD);
      return taken;
    }
    taken.push_back(std::move(fd));
  }
}

// A descriptor the socket cannot take stays with its owner and is closed there.
void Server::Impl::Serve(std::vector<util::UniqueFd> fds,
                         const tcp::endpoint::protocol_type& protocol) {
  for (auto& fd : fds) {
    beast::error_code ec;
    const size_t loop = NextLoop();
    tcp::socket socket(Loop(loop));
    socket.assign(protocol, fd.Get(), ec);
    if (ec) continue;
    fd.Release();  // the socket owns it now
    std::make_shared<Session>(std::move(socket), state, log_batches[loop])->Start();
  }
}

// On an I/O thread: the listener closes at once; Run() ends when the last request in flight
// has ended, the remaining ones being aborted at the deadline.
void Server::Impl::BeginShutdown(std::chrono::steady_clock::time_point deadline) {
  state->stopping = true;
  beast::error_code ignored;
  const auto protocol = acceptor.local_endpoint(ignored).protocol();
  std::vector<util::UniqueFd> taken = TakePending();
  acceptor.close(ignored);
  Serve(std::move(taken), protocol);
  retry.cancel();
  in_flight_at_stop = state->in_flight.Count();
  added_before_stop = state->in_flight.Added();
  stop_deadline.expires_at(deadline);
  stop_deadline.async_wait([this](beast::error_code ec) {
    if (!ec) state->in_flight.AbortAll();
  });
  state->in_flight.WhenIdle([this] {
    net::post(Loop(0), [this] {
      uint64_t handled = in_flight_at_stop + (state->in_flight.Added() - added_before_stop) -
                         state->taken_while_stopping;
      drained.cancelled = state->in_flight.Aborted();
      drained.finished = handled - drained.cancelled;
      stop_deadline.cancel();
      StopLoops();
    });
  });
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  net::post(impl_->Loop(0), [this, deadline] { impl_->BeginShutdown(deadline); });
}

Server::Drained Server::DrainCounts() const { return impl_->drained; }

void Server::Stop() {
  net::post(impl_->Loop(0), [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->StopLoops();
  });
}

}  // namespace geodock::http
