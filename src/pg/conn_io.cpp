// Waiting on the libpq socket together with the request context, and cancelling on its end.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "pg/conn.hpp"
#include "pg/error.hpp"

namespace geodock::pg {
namespace {

// How long a cancelled statement may take to report its end before the connection is dropped.
constexpr auto kDrainGrace = std::chrono::seconds(5);

struct CancelFree {
  void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

}  // namespace

util::Status Conn::Pump(const util::Context& ctx, bool until_result) {
  PGconn* c = conn_.get();
  for (;;) {
    int flushed = PQflush(c);  // 0 done, 1 more to send, -1 failed
    if (flushed < 0) return Fail();
    if (flushed == 0 && (!until_result || !PQisBusy(c))) return util::Ok();
    short events = POLLIN | (flushed == 1 ? POLLOUT : 0);
    pollfd fds[2] = {{PQsocket(c), events, 0}, {ctx.CancelFd(), POLLIN, 0}};
    if (ctx.Done()) return Abandon(ctx);  // also when the descriptor could not be made
    int n = ::poll(fds, 2, ctx.PollTimeoutMs());
    if (ctx.Done()) return Abandon(ctx);
    if (n < 0 && errno != EINTR) return Fail();
    if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(c)) {
      return Fail();
    }
  }
}

bool Conn::StillOpen() {
  if (Broken()) return false;
  // A server that ends the session sends its message and then closes: read until the socket
  // is quiet, so that the close is seen too.
  pollfd fd = {PQsocket(conn_.get()), POLLIN, 0};
  for (int reads = 0; reads < 8 && ::poll(&fd, 1, 0) > 0; ++reads) {
    if (!PQconsumeInput(conn_.get())) {
      broken_ = true;
      break;
    }
    PQisBusy(conn_.get());  // parses what arrived (notices, status reports)
  }
  return !Broken();
}

util::Result<Conn::ResultPtr> Conn::NextResult(const util::Context& ctx) {
  if (auto st = Pump(ctx, true); !st) return std::move(st).error();
  return ResultPtr(PQgetResult(conn_.get()));
}

util::Error Conn::Abandon(const util::Context& ctx) {
  util::Error why = ctx.Err().value_or(util::Error(util::kCanceledText));
  PGconn* c = conn_.get();
  std::unique_ptr<PGcancel, CancelFree> cancel(PQgetCancel(c));
  char errbuf[256];
  if (!cancel || !PQcancel(cancel.get(), errbuf, sizeof errbuf)) {
    broken_ = true;
    return why;
  }
  // A pipeline holds an unknown number of pending results: its connection is not reused.
  if (PQpipelineStatus(c) != PQ_PIPELINE_OFF) {
    broken_ = true;
    return why;
  }
  auto grace = util::Context::WithDeadline(util::Context::Background(),
                                           util::Context::Clock::now() + kDrainGrace);
  while (!grace->Done()) {
    int flushed = PQflush(c);
    if (flushed < 0) break;
    if (flushed == 0 && !PQisBusy(c)) {
      ResultPtr r(PQgetResult(c));
      if (!r) return why;  // drained: the connection can be used again
      const ExecStatusType status = PQresultStatus(r.get());
      if (status == PGRES_COPY_IN) {
        // A COPY that began as the cancel went out waits for data and never sees the cancel:
        // failing it from this side ends it.
        if (PQputCopyEnd(c, "canceled") <= 0) break;
      } else if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        break;  // never started by this service
      }
      continue;
    }
    pollfd fd = {PQsocket(c), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
    int n = ::poll(&fd, 1, grace->PollTimeoutMs());
    if (grace->Done()) break;
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(c)) break;
  }
  broken_ = true;
  return why;
}

util::Error Conn::Fail() {
  broken_ = true;
  return ClientError(PQerrorMessage(conn_.get()), kConnectionFailure);
}

util::Error Conn::ErrorOf(const pg_result* r) {
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (PQstatus(conn_.get()) != CONNECTION_OK) broken_ = true;
  if (!code || !severity || !message) {
    const char* text = PQresultErrorMessage(r);
    return ClientError(text && *text ? text : PQerrorMessage(conn_.get()),
                       broken_ ? kConnectionFailure : std::string_view());
  }
  std::string_view sev(severity);
  if (sev == "FATAL" || sev == "PANIC") broken_ = true;
  // A server that went read-only (a demoted primary) keeps the session open; the pool must not
  // lend it again, so that a new connection can find the primary.
  if (std::string_view(code) == "25006") broken_ = true;
  if (error_counts_) error_counts_->Count(code);
  return ServerError(sev, message, code);
}

}  // namespace geodock::pg
