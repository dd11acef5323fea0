/*
 * Answers transaction lookups as the App Store Server API would, from transactions that a test has
 * registered. addTransaction signs each payload once and stores it by ID; answer then takes every
 * GET, checks its path and token, and returns a queued response, the stored JWS or an error.
 * Tokens are recorded as refused or accepted on the way, for the test to read later. One mutex
 * guards the clock, the queue, the stored transactions and both records, so a test may change or
 * read them while requests come in.
 */
#include "fakes/app_store_fake.h"

#include <gtest/gtest.h>

#include "fakes/json_claims.h"
#include "fakes/test_keys.h"
#include "platform/crypto.h"
#include "platform/jwt.h"
#include "platform/unix_time.h"

namespace quillbank::testing {

namespace {

using platform::Json;

constexpr const char* kPathPrefix = "/inApps/v1/transactions/";
constexpr long long kMaxLifetimeSeconds = 3600;

// An empty ID is not a number either, so a path that ends at the prefix gets the 400.
bool allDigits(const std::string& id) { return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos; }

}  // namespace

AppStoreFake::AppStoreFake(App app, std::string environment)
    : app_(std::move(app)),
      environment_(std::move(environment)),
      signingKey_(keys::p256()),
      clock_([] { return std::chrono::system_clock::now(); }) {
  server_.routeAll("GET", [this](const FakeRequest& request) { return answer(request); });
}

AppStoreFake& AppStoreFake::addTransaction(const std::string& id, Transaction transaction) {
  if (transaction.bundleID.empty()) transaction.bundleID = app_.bundleID;
  // Must come before the next line, which copies this ID. Registering "1001" with transactionID
  // "1002" makes a request for 1001 return a payload whose two IDs are both 1002.
  if (transaction.transactionID.empty()) transaction.transactionID = id;
  if (transaction.originalTransactionID.empty()) transaction.originalTransactionID = transaction.transactionID;
  // x5c has only the shape of a certificate chain: its entries are base64 of plain words, so no
  // chain can be verified from them.
  Json header = {{"alg", "ES256"},
                 {"x5c", Json::array({platform::base64Encode("leaf certificate"),
                                      platform::base64Encode("intermediate certificate")})}};
  Json payload = {{"transactionId", transaction.transactionID},
                  {"originalTransactionId", transaction.originalTransactionID},
                  {"bundleId", transaction.bundleID},
                  {"productId", transaction.productID},
                  {"purchaseDate", 1767225600000LL},
                  {"originalPurchaseDate", 1767225600000LL},
                  {"type", "Auto-Renewable Subscription"},
                  {"inAppOwnershipType", "PURCHASED"},
                  {"environment", environment_},
                  {"signedDate", 1767225600000LL},
                  {"storefront", "USA"}};
  // Signed once, here, and not per request: ECDSA signatures of the same data can differ, and
  // signedTransaction has to return exactly what the host answers.
  std::string jws = platform::signJWT(signingKey_, header, payload).text();
  std::lock_guard lock(mutex_);
  signed_[id] = jws;
  return *this;
}

AppStoreFake& AppStoreFake::answerNext(FakeResponse response) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(response));
  return *this;
}

AppStoreFake& AppStoreFake::setClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  return *this;
}

std::string AppStoreFake::signedTransaction(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = signed_.find(id);
  return it == signed_.end() ? "" : it->second;
}

std::vector<std::string> AppStoreFake::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

std::vector<std::string> AppStoreFake::acceptedTokens() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::string AppStoreFake::errorBody(long long code, const std::string& message) {
  return Json({{"errorCode", code}, {"errorMessage", message}}).dump();
}

FakeResponse AppStoreFake::throttled(long long resumeAtMillis) {
  FakeResponse response = jsonResponse(errorBody(4290000, "Rate limit exceeded."), 429);
  // An absolute time in milliseconds, unlike the seconds or HTTP date that this header usually
  // holds.
  response.headers.emplace_back("Retry-After", std::to_string(resumeAtMillis));
  return response;
}

FakeResponse AppStoreFake::serverError(int status) {
  if (status == 503) return jsonResponse(errorBody(5000001, "An unknown error occurred. Please try again."), 503);
  return jsonResponse(errorBody(5000000, "An unknown error occurred."), status);
}

// Reads clock_ without locking, because answer already holds mutex_; locking it again here would
// deadlock. The signature is checked before header and claims, so a token signed with another key
// reports "signature" even if its kid is wrong too.
std::string AppStoreFake::tokenFault(const FakeRequest& request) const {
  std::string authorization = request.header("Authorization");
  if (authorization.rfind("Bearer ", 0) != 0) return "authorization";
  platform::VerifiedJwt token =
      platform::verifyJWT(platform::JwtKey::fromPublicPEM(app_.keyPEM), authorization.substr(7));
  if (token.fault != platform::JwtFault::none) return "signature";
  if (!hasString(token.header, "alg", "ES256")) return "alg";
  if (!hasString(token.header, "kid", app_.keyID)) return "kid";
  if (!hasString(token.header, "typ", "JWT")) return "typ";
  const Json& claims = token.claims;
  if (!hasString(claims, "iss", app_.issuerID)) return "iss";
  if (!hasString(claims, "aud", "appstoreconnect-v1")) return "aud";
  if (!hasString(claims, "bid", app_.bundleID)) return "bid";
  if (!hasInteger(claims, "iat") || !hasInteger(claims, "exp")) return "iat/exp";
  long long iat = claims["iat"].get<long long>(), exp = claims["exp"].get<long long>();
  // The limit is inclusive: with iat 1000, exp 4600 passes and 4601 does not.
  if (exp <= iat || exp - iat > kMaxLifetimeSeconds) return "exp";
  long long now = platform::unixSeconds(clock_());
  // Allows an iat up to 60 seconds ahead of the clock, but no delay past exp. With iat 1000 and
  // exp 1600 the token is good from 940 to 1599; one used too early is reported as "expired" as
  // well.
  if (now < iat - 60 || now >= exp) return "expired";
  return "";
}

FakeResponse AppStoreFake::answer(const FakeRequest& request) {
  std::string path = request.path;
  if (path.rfind(kPathPrefix, 0) != 0) {
    // Fails the running test, since a wrong path is a mistake of the caller. The token is not
    // looked at, so neither record changes.
    ADD_FAILURE() << "the App Store fake got an unexpected request: GET " << request.target;
    return jsonResponse(errorBody(4040000, "Not found."), 404);
  }
  std::lock_guard lock(mutex_);
  std::string fault = tokenFault(request);
  if (!fault.empty()) {
    refusals_.push_back(fault);
    // Plain text, not the JSON of errorBody. A queued response stays queued for the next request
    // with a good token.
    return FakeResponse{.status = 401, .body = "Unauthenticated\n", .contentType = "text/plain"};
  }
  // Recorded before the ID is looked at, so requests answered with a queued 429 or a 404 count
  // too.
  accepted_.push_back(request.header("Authorization").substr(7));
  if (!queued_.empty()) {
    FakeResponse queued = std::move(queued_.front());
    queued_.pop_front();
    return queued;
  }
  std::string id = path.substr(std::string(kPathPrefix).size());
  // Comes before the lookup, so a transaction registered under an ID that is not all digits still
  // gets this 400.
  if (!allDigits(id)) return jsonResponse(errorBody(4000006, "Invalid transaction id."), 400);
  auto found = signed_.find(id);
  if (found == signed_.end()) return jsonResponse(errorBody(4040010, "Transaction id not found."), 404);
  return jsonResponse(Json({{"signedTransactionInfo", found->second}}).dump());
}

}  // namespace quillbank::testing
