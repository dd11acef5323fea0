#pragma once
// The web transport that every Apple request goes through: one cookie jar, 30-second requests,
// redirects never followed, answers bounded to 4 MiB.
#include <memory>
#include <string>

#include "platform/context.h"
#include "platform/cookie_jar.h"
#include "platform/http.h"
#include "platform/json.h"

namespace quillbank::appleconnect {

// This class carries the requests of one command to Apple's Account sign-in service and to the
// App Store Connect web interface; the sessions it signs in live in its cookie jar, so it is not
// shared between threads.
class WebClient {
 public:
  // Empty base URLs take the defaults; trailing slashes are removed. Without an HTTP client a new
  // one is made.
  WebClient(std::unique_ptr<platform::HttpClient> http, std::string authBaseURL, std::string ascBaseURL);
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  const std::string& authBaseURL() const { return authBaseURL_; }
  const std::string& ascBaseURL() const { return ascBaseURL_; }

  // A JSON request to the sign-in service (`path` appended to its base URL) with its headers.
  // `body` and `out` may be null; `out` is left alone for an empty answer.
  void authJSON(const platform::Context& ctx, const std::string& method, const std::string& path,
                const std::string& widgetKey, const std::string& sessionID, const std::string& scnt,
                const platform::Json* body, platform::Json* out);
  // A JSON request to a full URL; `extra` headers are added after the fixed ones.
  void doJSON(const platform::Context& ctx, const std::string& method, const std::string& url,
              const platform::Json* body, platform::Json* out, const platform::Headers& extra = {});

  // Sends one request with the jar's cookies (re-quoted) and stores the cookies of the answer.
  platform::HttpResponse send(const platform::Context& ctx, platform::HttpRequest request);

 private:
  std::unique_ptr<platform::HttpClient> http_;
  platform::CookieJar jar_;
  std::string authBaseURL_;
  std::string ascBaseURL_;
};

// The sign-in headers, replacing earlier values: JSON Accept and Content-Type, X-Requested-With,
// the widget key (even when empty), and the session ID and scnt when they are not empty.
void setAuthHeaders(platform::Headers& headers, const std::string& widgetKey, const std::string& sessionID,
                    const std::string& scnt);

}  // namespace quillbank::appleconnect
