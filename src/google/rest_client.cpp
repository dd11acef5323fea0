#include "google/rest_client.h"

#include "google/api_error.h"
#include "platform/error.h"
#include "platform/secret.h"

namespace quillbank::google {

namespace {
constexpr auto kRequestTimeout = std::chrono::seconds(60);
}

platform::Json RestClient::call(const platform::Context& ctx, const std::string& method, const std::string& url,
                                const platform::Json& body) {
  platform::Secret token(tokens_.accessToken(ctx));
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.timeout = kRequestTimeout;
  request.maxBody = 1 << 20;
  request.headers = {{"Authorization", "Bearer " + token.text()}, {"Accept", "application/json"}};
  if (!quotaProject_.empty()) request.headers.emplace_back("X-Goog-User-Project", quotaProject_);
  if (!body.is_null()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = platform::encodeJSON(body);
  }
  // Taken once the headers are complete, since adding one may move the list.
  platform::WipeOnExit wipeAuthorization(request.headers[0].second);
  platform::HttpResponse response = http_.send(ctx, request);
  // A created key's material passes through here, and an error answer may echo the token.
  platform::WipeOnExit wipeAnswer(response.body);
  if (response.tooLarge) platform::fail("%s %s: the answer is too large", method, url);
  if (response.status < 200 || response.status > 299) throw readApiError(response.status, response.body);
  if (response.body.empty()) return platform::Json::object();
  return platform::parseJSON(response.body);
}

}  // namespace quillbank::google
