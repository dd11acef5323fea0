#pragma once
// The QuillBank service client: JSON in, JSON out, the session carried as the JSESSIONID cookie,
// no redirects followed, 40 seconds per request, answers bounded to 4 MiB, and one error (an
// apiError, i.e. platform::Error of kind `status`) for every refused request.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/json.h"

namespace quillbank::service {

// The largest JSON answer the service may send.
constexpr size_t kMaxAnswerBytes = 4u << 20;
constexpr std::chrono::milliseconds kServiceTimeout{40000};

// Accepts an HTTPS origin (HTTP only to a literal loopback IP) without credentials, path, query or
// fragment, and returns it without trailing slashes. Throws platform::Error naming --api-url.
std::string validateAPI(const std::string& text);

// The refusal of a request with this HTTP status: a platform::Error of kind `status` whose message
// tells the user what to do. Callers test `error.status()` (401 on sign-out, for example).
platform::Error apiError(int status);

// This class sends the service's requests for one origin and (possibly empty) session.
class ApiClient {
 public:
  // Reads a decoded JSON answer into the caller's record; any exception it throws means the answer
  // did not fit and is reported as an invalid response.
  using Decoder = std::function<void(const platform::Json&)>;

  ApiClient(std::string base, std::string session);

  const std::string& base() const { return base_; }
  const std::string& session() const { return session_; }
  // The underlying HTTP client, for exchanges that authenticate otherwise (receipt submission).
  platform::HttpClient& http() { return *http_; }

  // Sends `method` to base + `path` with an optional JSON body. A 2xx answer is decoded through
  // `decode` when one is given (except for 204); any other status throws apiError(status).
  // Returns the HTTP response so callers can read headers such as Set-Cookie.
  platform::HttpResponse request(const platform::Context& context, const std::string& method, const std::string& path,
                                 const std::optional<platform::Json>& body = std::nullopt,
                                 const Decoder& decode = nullptr);
  // Same, with a body that is already encoded JSON text (sent as it is).
  platform::HttpResponse requestEncoded(const platform::Context& context, const std::string& method,
                                        const std::string& path, const std::string& encodedBody,
                                        const Decoder& decode = nullptr);

 private:
  platform::HttpResponse send(const platform::Context& context, const std::string& method, const std::string& path,
                              const std::optional<std::string>& body, const Decoder& decode);

  std::string base_;
  std::string session_;
  std::unique_ptr<platform::HttpClient> http_;
};

// A client for `origin` (already validated) carrying `session` (empty for sign-in).
std::shared_ptr<ApiClient> newAPI(const std::string& origin, const std::string& session);

}  // namespace quillbank::service
