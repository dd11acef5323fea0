/*
 * Supplies bearer tokens for Play requests, either from the caller's source or by trading a signed
 * assertion for one at the token endpoint. ServiceAccountTokens::token returns the kept token
 * while it has enough life left; otherwise grant builds an assertion, posts it and stores the new
 * token with its end time. That stored pair is shared between threads and is touched only under
 * the mutex that token holds. Failures come back as FetchResult values, and buffers that held a
 * secret are wiped on the way out.
 */
#include "evidence/google_tokens.h"

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/retry_after.h"
#include "platform/unix_time.h"

namespace quillbank::evidence {

namespace {

using std::chrono::system_clock;

constexpr const char* kInvalidGrant =
    "Google refused the service account's token request (invalid_grant): check that the key file's key still exists "
    "in Google Cloud and that this computer's clock is right";

// The `error` member of a refused grant (RFC 6749 5.2), or "" when it cannot be read.
std::string grantError(const platform::HttpResponse& response) {
  if (response.tooLarge) return "";
  try {
    return platform::stringOrEmpty(platform::parseJSON(response.body), "error");
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

TokenResult GivenTokens::token(const platform::Context& context) {
  TokenResult result;
  try {
    result.token = platform::Secret(source_(context));
  } catch (const std::exception& e) {
    // Status 0 marks a failure with no HTTP answer behind it.
    result.failure = FetchResult::stop(std::string("could not get a Google access token: ") + e.what(), 0);
    return result;
  }
  if (result.token.empty()) result.failure = FetchResult::stop("no Google access token was given", 0);
  return result;
}

ServiceAccountTokens::ServiceAccountTokens(const ServiceAccountKey& key, StoreTransport transport, SecretHook onSecret)
    : key_(platform::JwtKey::fromPrivatePEM(key.privateKeyPEM.view())),
      clientEmail_(key.clientEmail),
      privateKeyID_(key.privateKeyID),
      tokenURI_(key.tokenURI),
      transport_(std::move(transport)),
      onSecret_(std::move(onSecret)) {
  // The assertion's header always names RS256, so a key of another kind is turned away here,
  // before any token is asked for.
  if (key_.algorithm() != platform::JwtAlgorithm::rs256) {
    platform::fail("the Google service-account private key is not an RSA key");
  }
}

platform::Secret ServiceAccountTokens::assertion(system_clock::time_point now) {
  long long issued = platform::unixSeconds(now);
  // The kid tells Google which of the account's keys to verify the signature with.
  platform::Json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", privateKeyID_}};
  platform::Json claims = {{"iss", clientEmail_},
                           {"scope", kPlayScope},
                           {"aud", tokenURI_},
                           {"iat", issued},
                           {"exp", issued + std::chrono::seconds(kAssertionLifetime).count()}};
  platform::Secret jwt = platform::signJWT(key_, header, claims);
  // The hook sees the assertion before it is placed in any request.
  onSecret_(jwt.text());
  return jwt;
}

TokenResult ServiceAccountTokens::token(const platform::Context& context) {
  // The lock is held through the grant as well, so threads that arrive during a renewal wait and
  // then share its token instead of each asking for one.
  std::lock_guard lock(mutex_);
  TokenResult result;
  // A token that ends at 13:00 is renewed from 12:55 on. If the grant fails, the old token and its
  // end stay as they were, and the next call tries again.
  if (token_.empty() || transport_.now() + kTokenRenewalMargin >= expiresAt_) {
    result.failure = grant(context);
    if (result.failure) return result;
  }
  result.token = platform::Secret(token_.text());
  return result;
}

std::optional<FetchResult> ServiceAccountTokens::grant(const platform::Context& context) {
  // Taken before the exchange, so the time spent waiting for the answer counts against the token's
  // life and the computed end errs on the early side.
  system_clock::time_point now = transport_.now();
  platform::HttpRequest request;
  request.method = "POST";
  request.url = tokenURI_;
  request.timeout = transport_.timeout;
  request.maxBody = kMaxTokenAnswerBytes;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"},
                     {"User-Agent", "QuillBank-CLI"}};
  platform::WipeOnExit wipeForm(request.body);
  {
    // The inner scope ends the assertion's own life before the request is sent, leaving the form
    // body as the copy to wipe. A JWT consists of base64url text and dots, so it needs no form
    // escaping.
    platform::Secret jwt = assertion(now);
    // Appended in place: a concatenation would leave copies of the assertion in freed temporaries.
    std::string_view prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
    request.body.reserve(prefix.size() + jwt.size());
    request.body.append(prefix).append(jwt.view());
  }
  platform::HttpResponse response;
  try {
    response = transport_.send(context, request);
  } catch (const std::exception&) {
    return sendFailure(context, "Google's token endpoint");
  }
  platform::WipeOnExit wipeAnswer(response.body);
  int status = response.status;
  if (status == 429) {
    auto delay = platform::retryAfterDelay(response.header("Retry-After"), now);
    std::optional<system_clock::time_point> resumeAt;
    if (delay) resumeAt = now + *delay;
    return FetchResult::throttled(resumeAt, "Google's token endpoint asked to slow down (HTTP 429)");
  }
  if (status >= 500) {
    return FetchResult::transient(fmt::format("Google's token endpoint answered HTTP {}", status), status);
  }
  if (status != 200) {
    // This error code gets its own advice because a deleted key or a wrong clock causes it; other
    // refusals point to the key file.
    if (grantError(response) == "invalid_grant") return FetchResult::stop(kInvalidGrant, status);
    return FetchResult::stop(
        fmt::format("Google refused the service account's token request (HTTP {}): check the key file", status),
        status);
  }
  platform::Json answer;
  std::string token;
  long long expiresIn = 0;
  try {
    if (!response.tooLarge) {
      answer = platform::parseJSON(response.body);
      if (answer.is_object()) {
        platform::readString(answer, "access_token", token);
        platform::readInt(answer, "expires_in", expiresIn);
      }
    }
  } catch (const std::exception&) {
    platform::wipe(token);  // read before a later member proved to be of the wrong type
  }
  platform::wipeStrings(answer);
  platform::WipeOnExit wipeToken(token);
  // A line break would split the Authorization header the token is later put into, so such a token
  // counts as missing.
  if (token.empty() || token.find_first_of("\r\n") != std::string::npos) {
    return FetchResult::transient("Google's token endpoint answered without an access token", status);
  }
  onSecret_(token);
  token_ = platform::Secret(token);
  // Without a lifetime the token is used once and asked for again.
  expiresAt_ = now + std::chrono::seconds(std::max(expiresIn, 0LL));
  return std::nullopt;
}

}  // namespace quillbank::evidence
