#pragma once
// Access tokens for the Play Developer API: one given by the caller (QUILLBANK_GOOGLE_ACCESS_TOKEN,
// or a browser sign-in's), or one a service-account key obtains by the JWT bearer grant (RFC 7523)
// and renews before it expires.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "evidence/service_account_key.h"
#include "evidence/store_exchange.h"
#include "platform/jwt.h"
#include "platform/secret.h"

namespace quillbank::evidence {

inline constexpr const char* kPlayScope = "https://www.googleapis.com/auth/androidpublisher";
inline constexpr const char* kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
inline constexpr size_t kMaxTokenAnswerBytes = 65536;
inline constexpr std::chrono::minutes kAssertionLifetime{60};
// A token this close to its end is renewed first, so that it does not expire in flight.
inline constexpr std::chrono::minutes kTokenRenewalMargin{5};

// This record is a token for the next request, or, when there is none, the result that ends the
// request (transient, throttled or stop) before anything was sent.
struct TokenResult {
  platform::Secret token;
  std::optional<FetchResult> failure;
};

// This class gives the bearer token of the next Play request. It may be asked from several threads.
class AccessTokens {
 public:
  virtual ~AccessTokens() = default;
  virtual TokenResult token(const platform::Context& context) = 0;
};

// This class gives a token the caller already holds; `source` may renew it (a browser sign-in's
// refreshing source). A source that throws stops the fetch with its message, which this program
// wrote. The caller registers the tokens it hands over.
class GivenTokens : public AccessTokens {
 public:
  explicit GivenTokens(std::function<std::string(const platform::Context&)> source) : source_(std::move(source)) {}
  TokenResult token(const platform::Context& context) override;

 private:
  std::function<std::string(const platform::Context&)> source_;
};

// This class obtains tokens with a service-account key: a signed assertion (RS256; kid the key's
// ID; iss its client_email, scope, aud its token_uri, iat, exp an hour later) posted to the token_uri.
class ServiceAccountTokens : public AccessTokens {
 public:
  // Parses the key (it was registered when the file was read); throws platform::Error otherwise.
  ServiceAccountTokens(const ServiceAccountKey& key, StoreTransport transport, SecretHook onSecret);
  TokenResult token(const platform::Context& context) override;

  // The assertion of a grant made at `now`, registered through the hook.
  platform::Secret assertion(std::chrono::system_clock::time_point now);

 private:
  // One grant exchange; on success the token and its end are kept.
  std::optional<FetchResult> grant(const platform::Context& context);

  platform::JwtKey key_;
  std::string clientEmail_, privateKeyID_, tokenURI_;
  StoreTransport transport_;
  SecretHook onSecret_;
  std::mutex mutex_;
  platform::Secret token_;
  std::chrono::system_clock::time_point expiresAt_;
};

}  // namespace quillbank::evidence
