// HttpClient: the HTTP transport of the GeoServer client (libcurl underneath), and CurlGlobal,
// the process-wide library set-up that main holds. One HttpClient serves many threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "geoserver/url.hpp"
#include "util/result.hpp"

namespace geodock::geoserver {

// Sets the HTTP library up for the process. Construct one in main before any thread starts and
// keep it until every HttpClient is gone; nested guards are allowed.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  // False when the library could not be set up; every request then fails.
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

struct HttpRequest {
  std::string method;        // "POST", "PUT" or "DELETE"
  const Url* url = nullptr;  // not owned; must outlive the call
  std::string content_type;  // empty: no Content-Type header
  std::string body;          // sent with its length for POST and PUT
  std::string username;      // basic authentication, sent without waiting for a challenge
  std::string password;
};

struct HttpReply {
  int status_code = 0;
  std::string status;  // the status line after the version, as sent: "403 Forbidden"
  std::string body;    // the whole body, or what arrived before reading it failed
};

class HttpClient {
 public:
  // Every request is limited to `timeout` as a whole: connecting, sending, redirects, body.
  explicit HttpClient(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` over HTTP/1.1 (http and https only), follows up to 10 redirects and returns
  // the final reply, whatever its status. Once that reply's header has arrived, a failure while
  // reading its body (time limit included) only cuts the body short. Otherwise a failure to
  // connect, send or receive, or the time limit, is returned as "<METHOD> <url>: <reason>",
  // with the URL's userinfo left out. Safe to call from many threads.
  util::Result<HttpReply> Do(const HttpRequest& request) const;

 private:
  // An easy handle of the library (its handle type is void).
  struct EasyDeleter {
    void operator()(void* easy) const;
  };
  using EasyPtr = std::unique_ptr<void, EasyDeleter>;

  EasyPtr Acquire() const;
  void Release(EasyPtr easy) const;

  const std::chrono::milliseconds timeout_;
  // Idle handles keep their open connections, so consecutive requests can reuse them.
  mutable std::mutex mu_;
  mutable std::vector<EasyPtr> idle_;
};

}  // namespace geodock::geoserver
