/*
 * Checks the origin a user gives for the service, then sends JSON requests to it and turns the
 * outcome into a decoded answer or a readable error. validateAPI strips the trailing slash because
 * send builds each URL by joining the base and a path that starts with a slash. request and
 * requestEncoded differ in who encodes the body; both end in send, which turns transport failures,
 * statuses outside 2xx and undecodable answers into errors.
 */
#include "cli/api_client.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/text.h"

namespace quillbank::cli {

using platform::Error;
using platform::fail;

namespace {

const char* kOriginMessage = "--api-url must be an HTTPS origin without credentials, a path, or query parameters";
const char* kSchemeMessage = "--api-url requires HTTPS (HTTP is allowed only for a literal loopback IP)";

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// Characters a host (name, IPv4 or bracketed IPv6 with zone) may contain in an origin.
bool isHostChar(char c) {
  // strchr also matches the terminating NUL of its list, so a NUL byte would pass here;
  // parseOrigin refuses control characters before it calls this.
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~%[]:!$'()*+,;=", c) != nullptr;
}

struct Origin {
  std::string scheme;    // lower case
  std::string hostname;  // without port and brackets
};

// Parses `text` as an origin; returns false when it is not one (or has credentials, a path other
// than "/", a query or a fragment).
bool parseOrigin(const std::string& text, Origin& origin) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  }
  // The first colon has to end the scheme. In "localhost:8080" the word before it passes as a
  // scheme, but the comparison with "://" then fails, so a bare host with a port is refused.
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(text[i], i == 0)) return false;
  }
  if (text.compare(colon, 3, "://") != 0) return false;
  origin.scheme = platform::toLower(text.substr(0, colon));
  std::string rest = text.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  std::string tail = end == std::string::npos ? "" : rest.substr(end);
  if (!tail.empty() && tail != "/") return false;  // a path, a query or a fragment
  if (authority.find('@') != std::string::npos) return false;
  for (char c : authority) {
    if (!isHostChar(c)) return false;
  }

  std::string host = authority;
  std::string port;
  // For "[::1]:8080" the bracket closes at index 4, which leaves port "8080" and host "::1". After
  // the bracket nothing but a colon and a port may follow.
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    std::string after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
    host = host.substr(1, close - 1);
  } else {
    if (host.find_first_of("[]") != std::string::npos) return false;
    auto portColon = host.rfind(':');
    if (portColon != std::string::npos) {
      port = host.substr(portColon + 1);
      host = host.substr(0, portColon);
      if (host.find(':') != std::string::npos) return false;  // an IPv6 address needs brackets
    }
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // Tested after the port is split off, so ":8080" and "[]" are refused as well as an empty
  // authority.
  if (host.empty()) return false;
  origin.hostname = host;
  return true;
}

// A literal loopback address: 127.0.0.0/8, ::1, or an IPv4-mapped 127.x address.
bool isLoopbackIP(const std::string& host) {
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, loopback, 16) == 0) return true;
  return std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127;
}

bool hasControlOrSpace(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string validateAPI(const std::string& text) {
  Origin origin;
  if (!parseOrigin(text, origin)) throw Error(kOriginMessage);
  bool secure = origin.scheme == "https";
  bool loopbackHTTP = origin.scheme == "http" && isLoopbackIP(origin.hostname);
  if (!secure && !loopbackHTTP) throw Error(kSchemeMessage);
  std::string normalized = text;
  while (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

// The error keeps the numeric status beside the text, so callers can branch on the number.
// Redirects also land in the default case: 302 gives "QuillBank returned HTTP 302."
Error apiError(int status) {
  std::string message;
  switch (status) {
    case 400:
      message = "QuillBank rejected the input. Check the identifiers and credential format.";
      break;
    case 401:
      message = "Sign in again with quillbank auth login.";
      break;
    case 403:
      message = "Access denied. Verify your email and use a project owner or admin account.";
      break;
    case 404:
      message = "The resource was not found in the selected project. Check --project and the app ID.";
      break;
    case 409:
      message =
          "The operation conflicts with the current configuration. For store setup, check managed credential "
          "storage. For an import, refresh its preview; the target catalog may have changed.";
      break;
    case 429:
      message = "Too many requests. Wait a moment and try again.";
      break;
    default:
      message = fmt::sprintf("QuillBank returned HTTP %d. Check the connection status before retrying a write.", status);
  }
  return Error(message, platform::ErrorKind::status, status);
}

ApiClient::ApiClient(std::string base, std::string session)
    : base_(std::move(base)), session_(std::move(session)), http_(std::make_unique<platform::HttpClient>()) {}

platform::HttpResponse ApiClient::request(const platform::Context& context, const std::string& method,
                                          const std::string& path, const std::optional<platform::Json>& body,
                                          const Decoder& decode) {
  std::optional<std::string> encoded;
  if (body) {
    try {
      encoded = platform::encodeJSON(*body);
    } catch (const std::exception&) {
      fail("could not encode the request");
    }
  }
  return send(context, method, path, encoded, decode);
}

// The string always counts as a body, so even an empty one is sent with a Content-Type header,
// unlike a request without a body.
platform::HttpResponse ApiClient::requestEncoded(const platform::Context& context, const std::string& method,
                                                 const std::string& path, const std::string& encodedBody,
                                                 const Decoder& decode) {
  return send(context, method, path, encodedBody, decode);
}

platform::HttpResponse ApiClient::send(const platform::Context& context, const std::string& method,
                                       const std::string& path, const std::optional<std::string>& body,
                                       const Decoder& decode) {
  // The path is appended straight to the origin, so without its leading slash it would run into
  // the host name or port. Spaces and controls would break up the HTTP request line.
  if (method.empty() || hasControlOrSpace(method) || path.empty() || path[0] != '/' || hasControlOrSpace(path)) {
    fail("could not construct the request");
  }
  platform::HttpRequest request;
  request.method = method;
  request.url = base_ + path;
  request.timeout = kServiceTimeout;
  // Only an answer that will be decoded is read; for the others the status is all that counts.
  request.maxBody = decode ? kMaxAnswerBytes : 0;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "QuillBank-CLI"}};
  if (body) {
    request.body = *body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (!session_.empty()) request.headers.emplace_back("Cookie", "JSESSIONID=" + session_);

  platform::HttpResponse response;
  try {
    response = http_->send(context, request);
  } catch (const Error& error) {
    // Cancellation and an expired deadline keep their own kind, so callers can tell them from an
    // unreachable service.
    if (error.is(platform::ErrorKind::canceled) || error.is(platform::ErrorKind::deadlineExceeded)) throw;
    context.check();
    fail("could not reach QuillBank. Check your network and the profile's API URL");
  }

  if (response.status < 200 || response.status > 299) throw apiError(response.status);
  // This return comes before the size check because without a decoder the body limit is 0, and a
  // 204 has no body to parse.
  if (!decode || response.status == 204) return response;
  if (response.tooLarge) fail("could not read the QuillBank response");
  // Exceptions thrown by the decoder itself are replaced too, so its own message does not reach
  // the caller.
  try {
    decode(platform::parseJSON(response.body));
  } catch (const std::exception&) {
    fail("QuillBank returned an invalid response");
  }
  return response;
}

std::shared_ptr<ApiClient> newAPI(const std::string& origin, const std::string& session) {
  return std::make_shared<ApiClient>(origin, session);
}

}  // namespace quillbank::cli
