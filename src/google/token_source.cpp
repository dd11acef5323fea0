#include "google/token_source.h"

#include "platform/error.h"
#include "platform/json.h"
#include "platform/url.h"

namespace quillbank::google {

namespace {
constexpr auto kTokenRequestTimeout = std::chrono::seconds(30);
// A token this close to its expiry is refreshed first, so it does not lapse in flight.
constexpr auto kExpiryMargin = std::chrono::seconds(10);

// The token endpoint's answer; the tokens go to `onSecret` as soon as they are read.
Token readToken(const platform::Json& document, const SecretHook& onSecret) {
  if (!document.is_object()) platform::fail("token endpoint returned no token");
  Token token;
  platform::readString(document, "access_token", token.accessToken.mutableText());
  platform::readString(document, "refresh_token", token.refreshToken.mutableText());
  if (onSecret && !token.accessToken.empty()) onSecret(token.accessToken.text());
  if (onSecret && !token.refreshToken.empty()) onSecret(token.refreshToken.text());
  if (token.accessToken.empty()) platform::fail("token endpoint returned no access token");
  long long expiresIn = 0;
  platform::readInt(document, "expires_in", expiresIn);
  if (expiresIn > 0) token.expiry = std::chrono::steady_clock::now() + std::chrono::seconds(expiresIn);
  return token;
}

}  // namespace

Token requestToken(const platform::Context& ctx, platform::HttpClient& http, const std::string& tokenURL,
                   std::string form, const SecretHook& onSecret) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = tokenURL;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = std::move(form);
  request.timeout = kTokenRequestTimeout;
  request.maxBody = 1 << 20;
  platform::HttpResponse response;
  {
    platform::WipeOnExit wipeForm(request.body);  // the code or the refresh token, and the client secret
    response = http.send(ctx, request);
  }
  platform::Secret body(std::move(response.body));
  platform::wipe(response.body);  // a short body's bytes stay behind in the moved-from string
  if (response.status != 200) platform::fail("token endpoint returned status %d", response.status);
  platform::Json document = platform::parseJSON(body.view());
  try {
    Token token = readToken(document, onSecret);
    platform::wipeStrings(document);
    return token;
  } catch (...) {
    platform::wipeStrings(document);
    throw;
  }
}

RefreshingTokenSource::RefreshingTokenSource(OAuthClient client, Token token, SecretHook onSecret)
    : client_(std::move(client)), token_(std::move(token)), onSecret_(std::move(onSecret)) {}

std::string RefreshingTokenSource::accessToken(const platform::Context& ctx) {
  std::lock_guard lock(mutex_);
  bool expired = token_.expiry && std::chrono::steady_clock::now() + kExpiryMargin >= *token_.expiry;
  if (!expired) return token_.accessToken.text();
  if (token_.refreshToken.empty()) platform::fail("the Google sign-in has expired; sign in again");
  platform::Query form{{"grant_type", {"refresh_token"}},
                       {"refresh_token", {token_.refreshToken.text()}},
                       {"client_id", {client_.clientID}},
                       {"client_secret", {client_.clientSecret}}};
  Token fresh;
  try {
    fresh = requestToken(ctx, http_, client_.tokenURL, platform::encodeQuery(form), onSecret_);
  } catch (const platform::Error& e) {
    if (e.is(platform::ErrorKind::canceled) || e.is(platform::ErrorKind::deadlineExceeded)) throw;
    platform::fail("google token refresh failed; sign in again");
  }
  // Google usually keeps the refresh token the same and leaves it out of a refresh's answer.
  if (fresh.refreshToken.empty()) fresh.refreshToken = std::move(token_.refreshToken);
  token_ = std::move(fresh);
  return token_.accessToken.text();
}

}  // namespace quillbank::google
