/*
 * Asks the userinfo endpoint for the signed-in address, taking the bearer token from the given
 * source, which may itself go to the network first under the same context. A status other than 200
 * throws, while a JSON answer that is no object gives an empty string.
 */
#include "google/user_info.h"

#include "platform/error.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::google {

std::string fetchEmail(const platform::Context& ctx, TokenSource& tokens, const std::string& userinfoURL) {
  platform::HttpClient http;
  platform::HttpRequest request;
  request.url = userinfoURL;
  request.timeout = std::chrono::seconds(15);
  request.maxBody = 64 * 1024;
  request.headers = {{"Authorization", "Bearer " + tokens.accessToken(ctx)}, {"Accept", "application/json"}};
  // Index 0 picks the string to wipe, so Authorization must stay the first header.
  platform::WipeOnExit wipeAuthorization(request.headers[0].second);
  platform::HttpResponse response = http.send(ctx, request);
  if (response.status != 200) platform::fail("userinfo returned status %d", response.status);
  platform::Json document = platform::parseJSON(response.body);
  std::string email;
  if (document.is_object()) platform::readString(document, "email", email);
  return platform::trimSpace(email);
}

}  // namespace quillbank::google
