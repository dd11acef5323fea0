/*
 * Sends JSON requests to the sign-in service and to App Store Connect over one HTTP client.
 * authJSON and doJSON build a request and pass it to send, which sets the limits, merges cookies
 * and stores those of the answer. Both then copy the bounded body into a secret, turn a status
 * outside 200 to 299 into an error carrying that status, and parse what is left into the caller's
 * Json. The cookie jar is what links one call to the next, so requests that depend on earlier
 * cookies must go through the same client.
 */
#include "appleconnect/client.h"

#include <algorithm>

#include "appleconnect/cookies.h"
#include "appleconnect/error_message.h"
#include "appleconnect/settings.h"
#include "platform/secret.h"

namespace quillbank::appleconnect {
namespace {

constexpr std::chrono::milliseconds kRequestTimeout{30000};
constexpr size_t kMaxAnswer = 4194304;  // 4 MiB

// Paths are appended to the base by plain concatenation and begin with their own slash, so one
// left here would be doubled. A base of "///" is stripped to nothing and takes the fallback, just
// as an empty one does.
std::string withoutTrailingSlashes(std::string url, const char* fallback) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? fallback : url;
}

bool sameName(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from b as a has. The unsigned char casts keep std::tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void setHeader(platform::Headers& headers, const std::string& name, const std::string& value) {
  // Every entry of this name goes, whatever its case, so exactly one is left and it stands at the
  // end of the list.
  std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
  headers.emplace_back(name, value);
}

// The body of an answer, or "invalid Apple response size" when it was cut at the limit.
const std::string& boundedBody(const platform::HttpResponse& response) {
  // Both callers come through here before they look at the status, so an oversized error answer is
  // reported by its size and not by its status.
  if (response.tooLarge) platform::fail("invalid Apple response size");
  return response.body;
}

void decodeInto(const std::string& body, platform::Json* out) {
  // A null `out` discards the body unparsed. An empty body keeps whatever value the caller put in
  // `out` beforehand.
  if (out && !body.empty()) *out = platform::parseJSON(body);
}

}  // namespace

Client::Client(std::unique_ptr<platform::HttpClient> http, std::string authBaseURL, std::string ascBaseURL)
    : http_(http ? std::move(http) : std::make_unique<platform::HttpClient>()),
      authBaseURL_(withoutTrailingSlashes(std::move(authBaseURL), kDefaultAuthBaseURL)),
      ascBaseURL_(withoutTrailingSlashes(std::move(ascBaseURL), kDefaultASCOrigin)) {}

std::shared_ptr<Client> New(std::unique_ptr<platform::HttpClient> http, std::string authBaseURL,
                            std::string ascBaseURL) {
  return std::make_shared<Client>(std::move(http), std::move(authBaseURL), std::move(ascBaseURL));
}

void setAuthHeaders(platform::Headers& headers, const std::string& widgetKey, const std::string& sessionID,
                    const std::string& scnt) {
  setHeader(headers, "Accept", "application/json");
  setHeader(headers, "Content-Type", "application/json");
  setHeader(headers, "X-Requested-With", "XMLHttpRequest");
  setHeader(headers, "X-Apple-Widget-Key", widgetKey);
  // An empty session ID or scnt leaves an earlier header of that name in place; it does not remove
  // it.
  if (!sessionID.empty()) setHeader(headers, "X-Apple-ID-Session-Id", sessionID);
  if (!scnt.empty()) setHeader(headers, "scnt", scnt);
}

platform::HttpResponse Client::send(const platform::Context& ctx, platform::HttpRequest request) {
  // These two overwrite whatever the caller had put in the request.
  request.timeout = kRequestTimeout;
  request.maxBody = kMaxAnswer;
  // The jar's cookies join any the caller set, then the whole header is re-quoted at once.
  std::vector<std::string> cookies;
  for (const auto& [name, value] : request.headers) {
    // The caller's values have to be collected before setHeader runs, since it erases every Cookie
    // header before adding the merged one.
    if (sameName(name, "Cookie")) cookies.push_back(value);
  }
  std::string fromJar = jar_.header(request.url);
  if (!fromJar.empty()) cookies.push_back(fromJar);
  if (!cookies.empty()) setHeader(request.headers, "Cookie", quoteDESCookies(cookies));

  platform::HttpResponse response;
  try {
    response = http_->send(ctx, request);
  } catch (...) {
    // The body is wiped on the failing path too, and the bare throw passes on the original
    // exception unchanged.
    platform::wipe(request.body);
    throw;
  }
  platform::wipe(request.body);  // bodies may carry a verification code
  // Cookies are stored before the callers check the status, so a rejected request still updates
  // the jar.
  jar_.store(request.url, response.headerValues("Set-Cookie"));
  return response;
}

void Client::authJSON(const platform::Context& ctx, const std::string& method, const std::string& path,
                      const std::string& widgetKey, const std::string& sessionID, const std::string& scnt,
                      const platform::Json* body, platform::Json* out) {
  platform::HttpRequest request;
  request.method = method;
  request.url = authBaseURL_ + path;
  if (body) request.body = platform::encodeJSON(*body);
  setAuthHeaders(request.headers, widgetKey, sessionID, scnt);
  platform::HttpResponse response = send(ctx, std::move(request));
  platform::Secret answer(boundedBody(response));
  // The secret already holds its own copy by now; wiping earlier would leave nothing to decode or
  // to build the error message from.
  platform::wipe(response.body);
  if (response.status < 200 || response.status > 299) {
    throw platform::Error(fmt::sprintf("the Apple authentication request failed with status %d: %s", response.status,
                                       appleErrorMessage(answer.view())),
                          platform::ErrorKind::status, response.status);
  }
  decodeInto(answer.text(), out);
}

void Client::doJSON(const platform::Context& ctx, const std::string& method, const std::string& url,
                    const platform::Json* body, platform::Json* out, const platform::Headers& extra) {
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.body = platform::encodeJSON(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  // Appended, not replaced: a name already set above gets a second entry. A Cookie given here is
  // merged with the jar's cookies in send.
  for (const auto& header : extra) request.headers.push_back(header);
  platform::HttpResponse response = send(ctx, std::move(request));
  // Answers may hold a private key: the copy is wiped whatever happens.
  platform::Secret answer(boundedBody(response));
  platform::wipe(response.body);
  if (response.status < 200 || response.status > 299) {
    throw platform::Error(fmt::sprintf("the Apple request failed with status %d: %s", response.status,
                                       appleErrorMessage(answer.view())),
                          platform::ErrorKind::status, response.status);
  }
  decodeInto(answer.text(), out);
}

}  // namespace quillbank::appleconnect
