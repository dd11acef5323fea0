#include "appleconnect/web_client.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "appleconnect/cookies.h"
#include "appleconnect/error_message.h"
#include "appleconnect/settings.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/secret.h"

namespace quillbank::appleconnect {
namespace {

constexpr std::chrono::milliseconds kRequestTimeout{30000};
constexpr size_t kMaxAnswer = 4194304;  // 4 MiB

std::string withoutTrailingSlashes(std::string url, const char* fallback) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? fallback : url;
}

// Header names compare without regard to ASCII case, whatever the locale says.
bool sameName(const std::string& a, const std::string& b) { return platform::equalsIgnoringASCIICase(a, b); }

void setHeader(platform::Headers& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
  headers.emplace_back(name, value);
}

// A 2xx answer is decoded into `out` (when given and the body is not empty); any other status fails
// with `failure` filled with the status and the service's message. Answers may hold a private key,
// so every copy of the body is wiped whatever happens.
void readAnswer(platform::HttpResponse response, const char* failure, platform::Json* out) {
  platform::Secret answer(std::move(response.body));
  platform::wipe(response.body);  // a short body's bytes stay behind in the moved-from string
  if (response.tooLarge) platform::fail("invalid Apple response size");
  if (response.status < 200 || response.status > 299) {
    throw platform::Error(fmt::sprintf(failure, response.status, appleErrorMessage(answer.view())),
                          platform::ErrorKind::status, response.status);
  }
  if (out && !answer.empty()) *out = platform::parseJSON(answer.view());
}

}  // namespace

WebClient::WebClient(std::unique_ptr<platform::HttpClient> http, std::string authBaseURL, std::string ascBaseURL)
    : http_(http ? std::move(http) : std::make_unique<platform::HttpClient>()),
      authBaseURL_(withoutTrailingSlashes(std::move(authBaseURL), kDefaultAuthBaseURL)),
      ascBaseURL_(withoutTrailingSlashes(std::move(ascBaseURL), kDefaultASCOrigin)) {}

void setAuthHeaders(platform::Headers& headers, const std::string& widgetKey, const std::string& sessionID,
                    const std::string& scnt) {
  setHeader(headers, "Accept", "application/json");
  setHeader(headers, "Content-Type", "application/json");
  setHeader(headers, "X-Requested-With", "XMLHttpRequest");
  setHeader(headers, "X-Apple-Widget-Key", widgetKey);
  if (!sessionID.empty()) setHeader(headers, "X-Apple-ID-Session-Id", sessionID);
  if (!scnt.empty()) setHeader(headers, "scnt", scnt);
}

platform::HttpResponse WebClient::send(const platform::Context& ctx, platform::HttpRequest request) {
  request.timeout = kRequestTimeout;
  request.maxBody = kMaxAnswer;
  // The jar's cookies join any the caller set, then the whole header is re-quoted at once.
  std::vector<std::string> cookies;
  for (const auto& [name, value] : request.headers) {
    if (sameName(name, "Cookie")) cookies.push_back(value);
  }
  std::string fromJar = jar_.header(request.url);
  if (!fromJar.empty()) cookies.push_back(fromJar);
  if (!cookies.empty()) setHeader(request.headers, "Cookie", quoteDESCookies(cookies));

  platform::WipeOnExit wipeBody(request.body);  // bodies may carry a verification code
  platform::HttpResponse response = http_->send(ctx, request);
  jar_.store(request.url, response.headerValues("Set-Cookie"));
  return response;
}

void WebClient::authJSON(const platform::Context& ctx, const std::string& method, const std::string& path,
                         const std::string& widgetKey, const std::string& sessionID, const std::string& scnt,
                         const platform::Json* body, platform::Json* out) {
  platform::HttpRequest request;
  request.method = method;
  request.url = authBaseURL_ + path;
  if (body) request.body = platform::encodeJSON(*body);
  setAuthHeaders(request.headers, widgetKey, sessionID, scnt);
  readAnswer(send(ctx, std::move(request)), "the Apple authentication request failed with status %d: %s", out);
}

void WebClient::doJSON(const platform::Context& ctx, const std::string& method, const std::string& url,
                       const platform::Json* body, platform::Json* out, const platform::Headers& extra) {
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.body = platform::encodeJSON(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  for (const auto& header : extra) request.headers.push_back(header);
  readAnswer(send(ctx, std::move(request)), "the Apple request failed with status %d: %s", out);
}

}  // namespace quillbank::appleconnect
