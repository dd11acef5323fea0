/*
 * Asks Apple for one signed transaction and turns the reply into a verdict the caller can act on.
 * fetch refuses impossible IDs, adds a token from bearerToken, sends the request through the
 * transport and passes the reply to classify, which leaves a 200 to readFound. Failed exchanges
 * come back as results that say whether to give up on this ID, try again, slow down or stop
 * altogether. The cached token and its time of making change between calls, and the mutex guards
 * both.
 */
#include "evidence/apple_client.h"

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/numbers.h"
#include "platform/unix_time.h"
#include "platform/url.h"
#include "purchases/apple_jws.h"

namespace quillbank::evidence {

namespace {

using std::chrono::system_clock;

constexpr long long kNotFound = 4040010;
constexpr long long kInvalidID = 4000006;
constexpr size_t kMaxTransactionIDLength = 64;

constexpr const char* kUnauthorized =
    "the App Store Server API did not accept the token (HTTP 401): check the In-App Purchase key file, the key ID, "
    "the issuer ID and the bundle ID";

// Apple's errorCode, or 0 when the answer holds none (its text is never read: a peer may echo).
long long errorCodeOf(const platform::HttpResponse& response) {
  if (response.tooLarge) return 0;
  try {
    platform::Json answer = platform::parseJSON(response.body);
    long long code = 0;
    if (answer.is_object()) platform::readInt(answer, "errorCode", code);
    return code;
  } catch (const std::exception&) {
    return 0;
  }
}

// Apple's Retry-After is the UNIX time in milliseconds at which requests may resume.
std::optional<system_clock::time_point> resumeTime(const platform::HttpResponse& response) {
  std::string value(platform::trimBlanks(response.header("Retry-After")));
  // Signs are refused, so the value cannot be negative. 1700000000000 gives the moment 1700000000
  // seconds after the epoch; an unreadable value gives no time, and the throttled result then
  // carries none.
  platform::WholeNumber number = platform::parseWholeNumber(value, {.plus = false, .minus = false});
  if (value.empty() || number.fault != platform::NumberFault::none) return std::nullopt;
  return system_clock::time_point(std::chrono::milliseconds(number.value));
}

// The key text is registered before it is parsed, so that no message on the way can show it.
platform::JwtKey parseKey(const platform::Secret& pem, const SecretHook& onSecret) {
  onSecret(pem.text());
  return platform::JwtKey::fromPrivatePEM(pem.view());
}

}  // namespace

bool plausibleAppleTransactionID(std::string_view id) {
  if (id.empty() || id.size() > kMaxTransactionIDLength) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Members are initialized in the order they are declared, so key_ uses onSecret before onSecret_
// takes it over by move. Declaring onSecret_ ahead of key_ would hand parseKey a moved-from hook.
AppleClient::AppleClient(AppleCredential credential, std::string productionOrigin, std::string sandboxOrigin,
                         StoreTransport transport, SecretHook onSecret)
    : key_(parseKey(credential.privateKeyPEM, onSecret)),
      keyID_(std::move(credential.keyID)),
      issuerID_(std::move(credential.issuerID)),
      bundleID_(std::move(credential.bundleID)),
      productionOrigin_(std::move(productionOrigin)),
      sandboxOrigin_(std::move(sandboxOrigin)),
      transport_(std::move(transport)),
      onSecret_(std::move(onSecret)) {
  // bearerToken writes ES256 into each token's header, and that algorithm needs a P-256 key.
  if (key_.algorithm() != platform::JwtAlgorithm::es256) {
    platform::fail("the In-App Purchase key must be a P-256 key");
  }
  credential.privateKeyPEM = platform::Secret();  // wipes the text now rather than at the caller's scope end
}

platform::Secret AppleClient::bearerToken() {
  // Held while signing as well, so threads that arrive together wait for one new token instead of
  // each making their own.
  std::lock_guard lock(mutex_);
  system_clock::time_point now = transport_.now();
  // A clock set back counts as a stale token too: its iat would lie in the future.
  if (token_.empty() || now < madeAt_ || now - madeAt_ >= kAppleTokenReuse) {
    // Issued at 1700000000, a token expires at 1700001200, 20 minutes on. Reuse ends after 10, so
    // a token handed out has about 10 minutes left or more.
    long long issued = platform::unixSeconds(now);
    platform::Json header = {{"alg", "ES256"}, {"kid", keyID_}, {"typ", "JWT"}};
    platform::Json claims = {{"iss", issuerID_},
                             {"iat", issued},
                             {"exp", issued + std::chrono::seconds(kAppleTokenLifetime).count()},
                             {"aud", "appstoreconnect-v1"},
                             {"bid", bundleID_}};
    token_ = platform::signJWT(key_, header, claims);
    madeAt_ = now;
    onSecret_(token_.text());
  }
  // The caller gets its own copy, since another thread may replace token_ once the lock is
  // released.
  return platform::Secret(token_.text());
}

FetchResult AppleClient::fetch(const platform::Context& context, std::string_view transactionID,
                               Environment environment) {
  if (!plausibleAppleTransactionID(transactionID)) return FetchResult::permanent(Outcome::invalidID, 0);
  const std::string& origin = environment == Environment::sandbox ? sandboxOrigin_ : productionOrigin_;
  platform::HttpRequest request;
  request.url = origin + "/inApps/v1/transactions/" + platform::pathEscape(transactionID);
  request.timeout = transport_.timeout;
  request.maxBody = kMaxAppleAnswerBytes;
  // Authorization goes in empty and first: the wipe guard below is tied to headers[0], so the list
  // must not grow or be reordered after this.
  request.headers = {{"Authorization", ""}, {"Accept", "application/json"}, {"User-Agent", "QuillBank-CLI"}};
  platform::WipeOnExit wipeAuthorization(request.headers[0].second);
  {
    // The local copy ends with this block, before the request is sent.
    platform::Secret token = bearerToken();
    // 7 is the length of "Bearer ", so the value is built in a single allocation.
    request.headers[0].second.reserve(7 + token.size());
    request.headers[0].second.append("Bearer ").append(token.view());
  }
  platform::HttpResponse response;
  try {
    response = transport_.send(context, request);
  } catch (const std::exception&) {
    // The exception's own text is dropped, so it cannot reach the result.
    return sendFailure(context, "the App Store");
  }
  return classify(response, transactionID);
}

FetchResult AppleClient::classify(const platform::HttpResponse& response, std::string_view transactionID) const {
  int status = response.status;
  if (status == 200) return readFound(response, transactionID);
  // The two known codes are tested ahead of the general 4xx branch. A 404 with another code, or
  // with none, falls through to stop.
  if (status == 404 && errorCodeOf(response) == kNotFound) return FetchResult::permanent(Outcome::notFound, status);
  if (status == 400 && errorCodeOf(response) == kInvalidID) return FetchResult::permanent(Outcome::invalidID, status);
  if (status == 401) return FetchResult::stop(kUnauthorized, status);
  if (status == 429) return FetchResult::throttled(resumeTime(response), "the App Store asked to slow down (HTTP 429)");
  if (status >= 500) return FetchResult::transient(fmt::format("the App Store answered HTTP {}", status), status);
  if (status >= 400) {
    // A refusal this client does not know would meet every other request alike.
    long long code = errorCodeOf(response);
    std::string detail = code ? fmt::format(", error {}", code) : "";
    return FetchResult::stop(fmt::format("the App Store Server API refused the request (HTTP {}{})", status, detail),
                             status);
  }
  return FetchResult::transient(fmt::format("the App Store answered HTTP {}", status), status);
}

FetchResult AppleClient::readFound(const platform::HttpResponse& response, std::string_view transactionID) const {
  std::string jws;
  try {
    if (!response.tooLarge) {
      platform::Json answer = platform::parseJSON(response.body);
      if (answer.is_object()) platform::readString(answer, "signedTransactionInfo", jws);
    }
  } catch (const std::exception&) {
    jws.clear();
  }
  // Covers an oversized body, broken JSON and a missing field alike: none of them says anything
  // about the ID, so it may be asked again.
  if (jws.empty()) return FetchResult::transient("the App Store answered without a signed transaction", 200);
  std::optional<purchases::AppleTransaction> transaction;
  if (purchases::hasJWSShape(jws)) transaction = purchases::readAppleTransaction(jws);
  // The answer must name both this app and the very ID asked for; text that is no readable JWS
  // ends here too.
  if (!transaction || transaction->bundleId != bundleID_ || transaction->transactionId != transactionID) {
    return FetchResult::permanent(Outcome::otherApp, 200);
  }
  return FetchResult::fetched(std::move(jws));
}

}  // namespace quillbank::evidence
