/*
 * Sends JSON requests to one QuillBank origin and turns each outcome into a response or an error.
 * Both public request methods end in the same private send, which checks method and path, adds the
 * headers and session cookie, and then judges the answer by status, size and JSON, in that order.
 * Base and session are set at construction and not changed here, so another session means another
 * client.
 */
#include "service/api_client.h"

#include "platform/url.h"

namespace quillbank::service {

using platform::Error;
using platform::fail;

namespace {

// The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and count
// as control characters.
bool hasControlOrSpace(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string validateAPI(const std::string& text) { return platform::validateOrigin(text, "--api-url"); }

// Returns the error instead of throwing it, and keeps the status beside the message so that
// callers can react to the number.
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
      // Also covers 3xx answers, as redirects are not followed.
      message =
          fmt::sprintf("QuillBank returned HTTP %d. Check the connection status before retrying a write.", status);
  }
  return Error(message, platform::ErrorKind::status, status);
}

ApiClient::ApiClient(std::string base, std::string session)
    : base_(std::move(base)), session_(std::move(session)), http_(std::make_unique<platform::HttpClient>()) {}

platform::HttpResponse ApiClient::request(const platform::Context& context, const std::string& method,
                                          const std::string& path, const std::optional<platform::Json>& body,
                                          const Decoder& decode) {
  // Stays empty without a body, so send() adds no Content-Type; a body holding JSON null is still
  // encoded and sent.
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

platform::HttpResponse ApiClient::requestEncoded(const platform::Context& context, const std::string& method,
                                                 const std::string& path, const std::string& encodedBody,
                                                 const Decoder& decode) {
  // The string becomes a present optional, so even an empty text is sent with a Content-Type.
  return send(context, method, path, encodedBody, decode);
}

platform::HttpResponse ApiClient::send(const platform::Context& context, const std::string& method,
                                       const std::string& path, const std::optional<std::string>& body,
                                       const Decoder& decode) {
  // The path is appended directly to the base, so without its leading slash a path such as ".x"
  // would extend the host name. Spaces and line breaks would break up the request line.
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
    // Cancellation and timeout keep their kind for the caller; other platform errors become the
    // fixed text below, unless the context check throws first.
    if (error.is(platform::ErrorKind::canceled) || error.is(platform::ErrorKind::deadlineExceeded)) throw;
    context.check();
    fail("could not reach QuillBank. Check your network and the profile's API URL");
  }

  // Comes before the size and JSON checks, so a refusal is reported by its status whatever its
  // body holds.
  if (response.status < 200 || response.status > 299) throw apiError(response.status);
  // Must precede the size test: without a decoder maxBody is 0, and an answer with a body could
  // count as too large.
  if (!decode || response.status == 204) return response;
  if (response.tooLarge) fail("could not read the QuillBank response");
  try {
    decode(platform::parseJSON(response.body));
  } catch (const std::exception&) {
    // Covers the decoder's own exceptions too; the caller's record may be partly filled by then.
    fail("QuillBank returned an invalid response");
  }
  return response;
}

// The client holds its HTTP client by unique_ptr and cannot be copied, so callers share one
// instance through this pointer.
std::shared_ptr<ApiClient> newAPI(const std::string& origin, const std::string& session) {
  return std::make_shared<ApiClient>(origin, session);
}

}  // namespace quillbank::service
