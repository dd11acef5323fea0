/*
 * Checks a service account's signed JWT, hands out a short-lived bearer token for it, and answers
 * order lookups that carry such a token. The constructor reads the key file and indexes the
 * fixture's Google orders by package and order ID. The token endpoint stores a digest of what it
 * issues in a map that batchGet consults through issued, with a mutex around both uses.
 * setTokenURL has to run before an assertion can name the sandbox's own endpoint as its audience;
 * until then just the key file's token_uri matches.
 */
#include "sandbox/google_play.h"

#include <ctime>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/url.h"
#include "sandbox/crypto.h"

namespace quillbank::sandbox {

using platform::Json;

namespace {

constexpr const char* kGrantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr const char* kScope = "https://www.googleapis.com/auth/androidpublisher";
constexpr int64_t kMaxAssertionSeconds = 3600;
constexpr int64_t kClockSkewSeconds = 60;
constexpr auto kTokenLifetime = std::chrono::seconds(3600);
constexpr size_t kMaxOrderIDs = 1000;
// Thirty days, or 2,592,000,000 ms. The LL suffix makes the product 64-bit, since that number does
// not fit a 32-bit int.
constexpr int64_t kSubscriptionPeriodMs = 30LL * 24 * 3600 * 1000;

// OAuth errors are a flat object with the code as a string, unlike the nested object that apiError
// builds for the API route.
StoreReply grantError(const char* error, const std::string& description) {
  return {400, platform::encodeJSON(Json{{"error", error}, {"error_description", description}})};
}

StoreReply apiError(int status, const char* code, const std::string& message) {
  return {status, platform::encodeJSON(Json{{"error", {{"code", status}, {"message", message}, {"status", code}}}})};
}

// A missing member and one that is not a string both come back as "", so callers treat them alike
// and test for empty where the member is required.
std::string member(const Json& object, const char* key) {
  const Json* value = platform::member(object, key);
  return value && value->is_string() ? value->get<std::string>() : "";
}

// Gives nullopt for a missing member and for a value that is not a JSON integer, such as 1.5 or
// "1700000000".
std::optional<int64_t> number(const Json& object, const char* key) {
  const Json* value = platform::member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

// Compares whole space-separated entries, so a longer scope that merely starts with the wanted one
// does not match. With "a b" the entries start at 0 and 2; then at becomes 4, past the size of 3,
// and the loop ends.
bool hasScope(const std::string& scopes, const std::string& wanted) {
  size_t at = 0;
  while (at <= scopes.size()) {
    size_t end = scopes.find(' ', at);
    if (end == std::string::npos) end = scopes.size();
    if (scopes.compare(at, end - at, wanted) == 0 && end - at == wanted.size()) return true;
    at = end + 1;
  }
  return false;
}

// RFC 3339 in UTC with milliseconds, as Google writes times.
std::string rfc3339(int64_t millis) {
  // Whole seconds go through strftime and the remainder becomes the fraction: 1500 gives
  // 1970-01-01T00:00:01.500Z.
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis % 1000));
  return std::string(text, length) + fraction;
}

// The members of the service-account key file that the checks need; the file's text and the
// parsed tree are wiped.
struct ServiceAccount {
  platform::Secret privateKey;
  std::string clientEmail, privateKeyID, tokenURI;
};

ServiceAccount readServiceAccount(const std::string& path) {
  platform::Secret text = readKeyFile(path, "--google-service-account");
  Json document;
  try {
    document = platform::parseJSON(text.view());
  } catch (const std::exception&) {
    // Replaces the parser's own message with a fixed one, so nothing that message might quote from
    // the key file is shown.
    platform::fail("--google-service-account must be a service-account key file (JSON)");
  }
  ServiceAccount account{platform::Secret(member(document, "private_key")), member(document, "client_email"),
                         member(document, "private_key_id"), member(document, "token_uri")};
  // The type has to be compared before the wipe on the next line, as the account's members were;
  // afterwards the tree no longer holds usable strings. The token_uri is not among the required
  // members and may stay empty.
  bool serviceAccount = member(document, "type") == "service_account";
  platform::wipeStrings(document);
  if (!serviceAccount || account.privateKey.empty() || account.clientEmail.empty() || account.privateKeyID.empty()) {
    platform::fail(
        "--google-service-account must be a service-account key file with type \"service_account\", "
        "client_email, private_key_id and private_key");
  }
  return account;
}

}  // namespace

// The orders_ map keeps pointers into the fixture's transactions and sealer_ is a reference, so
// the fixture and the sealer must outlive this object and the transactions must not be moved or
// changed.
GooglePlay::GooglePlay(const Options& options, const StoreFixture& fixture, const Sealer& sealer)
    : sealer_(sealer), limit_(options.storeRate) {
  ServiceAccount account = readServiceAccount(options.googleServiceAccountFile);
  accountKey_.emplace(publicHalf(account.privateKey, "--google-service-account"));
  if (accountKey_->algorithm() != platform::JwtAlgorithm::rs256) {
    platform::fail("--google-service-account must hold an RSA private key, as Google's key files do");
  }
  clientEmail_ = account.clientEmail;
  privateKeyID_ = account.privateKeyID;
  fileTokenURI_ = account.tokenURI;
  if (!options.googlePackageName.empty()) packages_.insert(options.googlePackageName);
  for (const auto& purchase : fixture.transactions()) {
    if (purchase.platform != "google") continue;
    // An order's own app wins over the command line's package. Both kinds end up in packages_, so
    // one instance can serve several apps.
    const std::string& package = purchase.app.empty() ? options.googlePackageName : purchase.app;
    if (package.empty()) {
      platform::fail("store fixture: Google order %s names no app; give it \"app\" or start with --google-package-name",
                     purchase.id);
    }
    packages_.insert(package);
    // If two fixture orders share a package and an ID, the later one replaces the earlier.
    orders_[{package, purchase.id}] = &purchase;
  }
  if (packages_.empty()) {
    platform::fail("--google-service-account needs --google-package-name, or Google orders that name their app");
  }
}

std::string GooglePlay::assertionFault(std::string_view assertion, Clock::time_point now, std::string& error) const {
  // The code for most refusals is set up front; the scope check replaces it and success clears it.
  error = "invalid_grant";
  platform::VerifiedJwt verified = platform::verifyJWT(*accountKey_, assertion);
  switch (verified.fault) {
    case platform::JwtFault::none:
      break;
    case platform::JwtFault::malformed:
      return "Invalid JWT: the assertion is not a JWT";
    case platform::JwtFault::algorithm:
      return "Invalid JWT: alg must be RS256";
    case platform::JwtFault::signature:
      return "Invalid JWT Signature.";
  }
  const Json& header = verified.header;
  const Json& claims = verified.claims;
  // From here on the signature has been verified, so the header and claims come from a holder of
  // the account's private key.
  if (member(header, "kid") != privateKeyID_) return "Invalid JWT: kid is not the key file's private_key_id";
  if (member(claims, "iss") != clientEmail_) return "Invalid JWT: iss is not the key file's client_email";
  std::string aud = member(claims, "aud");
  // The explicit test for empty matters because tokenURL_ and fileTokenURI_ can be empty
  // themselves, and a missing aud would otherwise equal them.
  if (aud.empty() || (aud != tokenURL_ && aud != fileTokenURI_)) {
    return "Invalid JWT: aud is not the token endpoint's URL";
  }
  auto iat = number(claims, "iat");
  auto exp = number(claims, "exp");
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // With iat 1000, an exp of 4600 is accepted and 4601 is refused as longer than an hour. The skew
  // allowance covers an iat up to 60 seconds ahead of this clock; exp gets none, so a token
  // expiring this very second is refused.
  if (!iat || !exp || *exp <= *iat || *exp - *iat > kMaxAssertionSeconds || *iat > seconds + kClockSkewSeconds ||
      *exp <= seconds) {
    return "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check your "
           "iat and exp values in the JWT claim.";
  }
  if (!hasScope(member(claims, "scope"), kScope)) {
    error = "invalid_scope";
    return "The scope must include " + std::string(kScope);
  }
  error.clear();
  return "";
}

StoreReply GooglePlay::token(const std::string& form, Clock::time_point now) {
  platform::Query fields = platform::parseQuery(form);
  // A parameter given more than once reads as "", the same as one that is absent.
  auto field = [&fields](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() || it->second.size() != 1 ? std::string() : it->second.front();
  };
  std::string grantType = field("grant_type");
  platform::Secret assertion(field("assertion"));
  // Runs after both fields are copied out and before the first return, so the parsed form is wiped
  // on refusals too.
  for (auto& [name, values] : fields) {
    for (auto& value : values) platform::wipe(value);
  }
  if (grantType != kGrantType) return grantError("unsupported_grant_type", "Invalid grant_type: " + grantType);
  if (assertion.empty()) return grantError("invalid_request", "Missing required parameter: assertion");
  std::string error;
  std::string fault = assertionFault(assertion.view(), now, error);
  if (!fault.empty()) return grantError(error.c_str(), fault);

  platform::Secret accessToken("ya29.sandbox." + randomToken(48));
  {
    std::lock_guard lock(tokensMutex_);
    // Drops expired entries whenever a new token is issued, which keeps the map from growing
    // without end. erase returns the next iterator, so the loop stays valid.
    for (auto it = tokens_.begin(); it != tokens_.end();) it = it->second <= now ? tokens_.erase(it) : std::next(it);
    // The map is keyed by the token's SHA-256 digest; the token itself goes to the caller and is
    // not kept here.
    tokens_[platform::sha256Hex(accessToken.view())] = now + kTokenLifetime;
  }
  // The client is told one second less than kTokenLifetime, so it gives the token up before issued
  // starts refusing it.
  Json answer{{"access_token", accessToken.text()}, {"expires_in", 3599}, {"token_type", "Bearer"}};
  std::string body = platform::encodeJSON(answer);
  platform::wipeStrings(answer);
  return {200, std::move(body)};
}

bool GooglePlay::issued(std::string_view token, Clock::time_point now) {
  if (token.empty()) return false;
  std::lock_guard lock(tokensMutex_);
  auto it = tokens_.find(platform::sha256Hex(token));
  // An expired entry may still be in the map until the next token call, so the time is checked as
  // well. A token is refused from its exact expiry on, matching the sweep's comparison.
  return it != tokens_.end() && it->second > now;
}

std::string GooglePlay::purchaseToken(const std::string& package, const FixtureTransaction& order) const {
  // One token per purchase: a subscription's renewals share the first order's, as on Google Play.
  std::string lineage = package + '\0' + order.originalID;
  return platform::base64URLEncode(sealer_.mac("google-purchase-token\0" + lineage));
}

StoreReply GooglePlay::batchGet(const std::string& package, const std::vector<std::string>& orderIDs,
                                std::string_view authorization, Clock::time_point now) {
  // The token is checked before the rate limit, so requests without a valid one do not reach the
  // limiter, while those for an unknown package do.
  if (!issued(bearerToken(authorization), now)) {
    return apiError(401, "UNAUTHENTICATED",
                    "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or "
                    "other valid authentication credential.");
  }
  if (auto resume = limit_.admit(now)) {
    StoreReply reply = apiError(429, "RESOURCE_EXHAUSTED", "Too many requests; retry later.");
    // duration_cast truncates, so 999 ms is added first to round up: a wait of 1001 ms becomes
    // 2000 ms and is sent as 2. The max below turns a wait of zero into 1.
    auto wait = std::chrono::duration_cast<std::chrono::seconds>(*resume - now + std::chrono::milliseconds(999));
    reply.retryAfter = std::to_string(std::max<int64_t>(1, wait.count()));
    return reply;
  }
  if (!packages_.count(package)) return apiError(403, "PERMISSION_DENIED", "The caller does not have permission");
  if (orderIDs.empty() || orderIDs.size() > kMaxOrderIDs) {
    return apiError(400, "INVALID_ARGUMENT", "orderIds must name from 1 to 1000 orders");
  }
  std::set<std::string> distinct;
  Json orders = Json::array();
  for (const auto& id : orderIDs) {
    if (!distinct.insert(id).second) return apiError(400, "INVALID_ARGUMENT", "orderIds must be distinct: " + id);
    auto found = orders_.find({package, id});
    // One unknown order, or one of another app, fails the whole request.
    if (found == orders_.end()) return apiError(404, "NOT_FOUND", "Order not found: " + id);
    const FixtureTransaction& order = *found->second;
    Json item{{"productId", order.productID}, {"productTitle", order.productID}};
    if (order.productType == "subscription") {
      // The service period is derived from the purchase date alone: a purchase at 0 ms runs from
      // 1970-01-01 to 1970-01-31.
      item["subscriptionDetails"] = {{"servicePeriodStartTime", rfc3339(order.purchaseDateMs)},
                                     {"servicePeriodEndTime", rfc3339(order.purchaseDateMs + kSubscriptionPeriodMs)}};
    } else {
      item["oneTimePurchaseDetails"] = {{"quantity", 1}};
    }
    orders.push_back({{"orderId", order.id},
                      {"purchaseToken", purchaseToken(package, order)},
                      {"state", "PROCESSED"},
                      {"createTime", rfc3339(order.purchaseDateMs)},
                      {"lastEventTime", rfc3339(order.purchaseDateMs)},
                      {"lineItems", Json::array({item})}});
  }
  return {200, platform::encodeJSON(Json{{"orders", orders}})};
}

}  // namespace quillbank::sandbox
