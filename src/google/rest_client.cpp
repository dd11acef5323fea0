#include "google/rest_client.h"

#include "google/api_error.h"
#include "platform/error.h"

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
  platform::HttpResponse response = http_.send(ctx, request);
  platform::wipe(request.headers[0].second);
  if (response.tooLarge) platform::fail("%s %s: the answer is too large", method, url);
  if (response.status < 200 || response.status > 299) throw readApiError(response.status, response.body);
  if (response.body.empty()) return platform::Json::object();
  platform::Json document = platform::parseJSON(response.body);
  platform::wipe(response.body);  // a created key's material passes through here
  return document;
}

}  // namespace quillbank::google
