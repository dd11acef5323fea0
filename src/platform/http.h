#pragma once
// HTTPS client over libcurl: one easy handle per client (connections reused), redirects never
// followed (a 3xx answer is handed back as it is), a per-request time limit, cancellation through
// the context, and a bound on the answer's size.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"

namespace quillbank::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{40000};
  // Answers longer than this are cut after maxBody + 1 bytes and flagged `tooLarge`.
  size_t maxBody = 4u << 20;
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // in arrival order; names as sent by the peer
  std::string body;
  bool tooLarge = false;

  // First value of a header, names compared without regard to ASCII case; empty when absent.
  std::string header(const std::string& name) const;
  std::vector<std::string> headerValues(const std::string& name) const;
};

// This class sends HTTP requests one at a time. Transport failures throw platform::Error whose
// message names the method and URL and the cause (without query strings' secrets, which callers
// never put in URLs); a cancelled or expired context throws the context's error.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request; with the HTTP trace on, the exchange or its failure is traced too.
  HttpResponse send(const Context& context, const HttpRequest& request);

 private:
  // The transfer itself; `protocol` receives the status line's protocol ("HTTP/1.1").
  HttpResponse perform(const Context& context, const HttpRequest& request, std::string& protocol);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillbank::platform
