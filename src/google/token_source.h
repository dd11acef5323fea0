#pragma once
// Sources of OAuth access tokens: a fixed token, or a signed-in token that refreshes itself.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/http.h"
#include "platform/secret.h"

namespace quillbank::google {

// Called with every secret as soon as it exists (tokens, codes), so the caller can redact it.
using SecretHook = std::function<void(const std::string&)>;

// This class gives the access token to put in a request's Authorization header.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::string accessToken(const platform::Context& ctx) = 0;
};

// This class always gives the same token, never refreshed.
class StaticTokenSource : public TokenSource {
 public:
  explicit StaticTokenSource(std::string token) : token_(std::move(token)) {}
  std::string accessToken(const platform::Context&) override { return token_.text(); }

 private:
  platform::Secret token_;
};

// The token endpoint's answer.
struct Token {
  platform::Secret accessToken;
  platform::Secret refreshToken;
  std::optional<std::chrono::steady_clock::time_point> expiry;
};

// The OAuth client a signed-in token belongs to.
struct OAuthClient {
  std::string clientID;
  std::string clientSecret;
  std::string tokenURL;
};

// Posts a form to the token endpoint (30 s) and reads the token; throws platform::Error.
Token requestToken(const platform::Context& ctx, platform::HttpClient& http, const std::string& tokenURL,
                   std::string form, const SecretHook& onSecret);

// This class starts with a signed-in token and, once it has expired, refreshes it with the refresh
// token. It keeps no tie to the sign-in's deadline: each refresh runs under the caller's context.
class RefreshingTokenSource : public TokenSource {
 public:
  RefreshingTokenSource(OAuthClient client, Token token, SecretHook onSecret);
  std::string accessToken(const platform::Context& ctx) override;

 private:
  OAuthClient client_;
  Token token_;
  SecretHook onSecret_;
  platform::HttpClient http_;
  std::mutex mutex_;
};

}  // namespace quillbank::google
