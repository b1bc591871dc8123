#include "geoserver/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace geodock::geoserver {
namespace {

// How many idle handles (with their connections) the client keeps between requests.
constexpr size_t kMaxIdleHandles = 4;
constexpr long kMaxRedirects = 10;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// What one transfer has received so far. Redirects are followed inside one transfer, so each
// new status line starts the record of a new response.
struct Exchange {
  std::string status;
  int status_code = 0;
  bool has_location = false;
  // The header of the reply that ends the transfer is complete: from here on a failure only
  // concerns the body.
  bool final_header_done = false;
  std::string body;

  std::string_view upload_all;  // the whole PUT body
  std::string_view upload;      // the part still to send

  void HeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      size_t space = line.find(' ');
      std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      status.assign(rest);
      status_code = 0;
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), status_code);
      has_location = false;
      final_header_done = false;
      body.clear();
    } else if (StartsWithIgnoreCase(line, "location:")) {
      has_location = true;
    } else if (line.empty()) {
      bool interim = status_code < 200;
      bool followed = status_code >= 300 && status_code < 400 && has_location;
      final_header_done = !interim && !followed;
    }
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->HeaderLine(std::string_view(data, size * count));
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = std::min(size * count, ex->upload.size());
  std::memcpy(buffer, ex->upload.data(), n);
  ex->upload.remove_prefix(n);
  return n;
}

// The upload restarts from its first byte when a redirect repeats the request.
int OnUploadSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > ex->upload_all.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  ex->upload = ex->upload_all.substr(static_cast<size_t>(offset));
  return CURL_SEEKFUNC_OK;
}

// Applies every option of one request; false if the library refused one.
bool Configure(CURL* easy, const HttpRequest& req, long timeout_ms, Exchange& ex,
               curl_slist* headers, char* error_buffer) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_CURLU, req.url->handle());
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals in a threaded process
  set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  set(CURLOPT_USERNAME, req.username.c_str());
  set(CURLOPT_PASSWORD, req.password.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, &ex);
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, &ex);
  if (req.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, req.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method == "PUT") {
    // An upload rather than a PUT-labelled POST, so that a redirect resends it as a PUT.
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, OnUpload);
    set(CURLOPT_READDATA, &ex);
    set(CURLOPT_SEEKFUNCTION, OnUploadSeek);
    set(CURLOPT_SEEKDATA, &ex);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  return ok;
}

}  // namespace

CurlGlobal::CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (ok_) curl_global_cleanup();
}

void HttpClient::EasyDeleter::operator()(void* easy) const { curl_easy_cleanup(easy); }

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

HttpClient::~HttpClient() = default;

HttpClient::EasyPtr HttpClient::Acquire() const {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      EasyPtr easy = std::move(idle_.back());
      idle_.pop_back();
      return easy;
    }
  }
  return EasyPtr(curl_easy_init());
}

void HttpClient::Release(EasyPtr easy) const {
  // Reset drops every option of the last request but keeps open connections and caches.
  curl_easy_reset(easy.get());
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(easy));
}

util::Result<HttpReply> HttpClient::Do(const HttpRequest& req) const {
  EasyPtr easy = Acquire();
  if (!easy) {
    return util::Error(
        fmt::format("{} {}: cannot create an HTTP handle", req.method, req.url->Redacted()));
  }
  SlistPtr headers;
  auto add_header = [&](const std::string& line) {
    if (curl_slist* list = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(list);
    }
  };
  if (!req.content_type.empty()) add_header("Content-Type: " + req.content_type);
  // Our bodies are small: waiting for "100 Continue" would only stall on servers that never
  // send it.
  if (!req.body.empty()) add_header("Expect:");
  Exchange ex;
  ex.upload = ex.upload_all = req.body;
  char error_buffer[CURL_ERROR_SIZE] = "";
  CURLcode rc = CURLE_OUT_OF_MEMORY;
  if (Configure(easy.get(), req, static_cast<long>(timeout_.count()), ex, headers.get(),
                error_buffer)) {
    rc = curl_easy_perform(easy.get());
  }
  Release(std::move(easy));
  if (rc != CURLE_OK && !ex.final_header_done) {
    std::string_view reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    return util::Error(fmt::format("{} {}: {}", req.method, req.url->Redacted(), reason));
  }
  return HttpReply{ex.status_code, std::move(ex.status), std::move(ex.body)};
}

}  // namespace geodock::geoserver
