/*
 * Answers App Store transaction lookups from a fixture of purchases. The constructor indexes the
 * Apple purchases by environment, bundle ID and transaction or original ID, holding pointers to
 * the fixture's records, so those must outlive this object. A lookup then passes the token check,
 * the rate limit, the ID check and the two indexes in that order, and the first failure decides
 * the reply. A purchase that is found goes out as a JWS signed with a key made at startup,
 * separate from the key that checks the callers' tokens.
 */
#include "sandbox/apple_storekit.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/error.h"
#include "platform/json.h"

namespace quillbank::sandbox {

using platform::Json;

namespace {

constexpr int64_t kMaxTokenSeconds = 3600;  // Apple refuses a JWT that lives longer than 60 minutes
constexpr int64_t kClockSkewSeconds = 60;   // an iat this far ahead still counts as now
// 30 days, or 2,592,000,000 ms: a purchase at 1718000000000 expires at 1720592000000.
constexpr int64_t kSubscriptionPeriodMs = 30LL * 24 * 3600 * 1000;
constexpr size_t kMaxTransactionIDDigits = 20;

// These deleters let unique_ptr free the OpenSSL objects on each way out, early failures included.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The data pointer refers to the BIO's own buffer, which has no terminating NUL, so the text is
// copied by length and stays valid after the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

// A new P-256 key for the answers' signatures; it lives as long as the sandbox runs.
platform::JwtKey newSigningKey() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the private key is written as unencrypted PEM, which is why the text is
  // held in a Secret below.
  if (!key || !bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    platform::fail("could not make the App Store stand-in's signing key");
  }
  // The copy is wiped here, the BIO's buffer when it is freed (OpenSSL clears a memory BIO's buffer).
  platform::Secret pem(bioText(bio.get()));
  return platform::JwtKey::fromPrivatePEM(pem.view());
}

// Only the public half is written, so a plain string will do here.
std::string publicPEM(const platform::JwtKey& key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
    platform::fail("could not write the App Store stand-in's public key");
  }
  return bioText(bio.get());
}

StoreReply appleError(int status, long long code, const char* message) {
  return {status, platform::encodeJSON(Json{{"errorCode", code}, {"errorMessage", message}})};
}

// Null means absent or not a string. The pointer refers into the object, so it is valid only while
// that JSON lives.
const std::string* stringClaim(const Json& object, const char* key) {
  const Json* value = platform::member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A number written with a fraction or exponent, such as 1718000000.0, is refused like a missing
// one.
std::optional<int64_t> numberClaim(const Json& object, const char* key) {
  const Json* value = platform::member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

// IDs stay text and are compared as text, so a 20-digit one cannot overflow; an empty one is
// refused.
bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= kMaxTransactionIDDigits &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

AppleStoreKit::AppleStoreKit(const Options& options, const StoreFixture& fixture)
    : appKey_(publicHalf(readKeyFile(options.appleKeyFile, "--apple-key"), "--apple-key")),
      keyID_(options.appleKeyID),
      issuerID_(options.appleIssuerID),
      signingKey_(newSigningKey()),
      signingKeyPEM_(publicPEM(signingKey_)),
      production_(options.storeRate),
      sandbox_(options.storeRate) {
  // The callers' tokens are checked as ES256, which needs a P-256 key; another kind stops the
  // start here instead of failing each request.
  if (appKey_.algorithm() != platform::JwtAlgorithm::es256) {
    platform::fail("--apple-key must be an App Store Connect key: a P-256 private key (.p8)");
  }
  // Accepted even if no purchase uses it: a token for this app then passes, and its lookups end in
  // 404.
  if (!options.appleBundleID.empty()) bundleIDs_.insert(options.appleBundleID);
  for (const auto& purchase : fixture.transactions()) {
    if (purchase.platform != "apple") continue;
    const std::string& bundleID = purchase.app.empty() ? options.appleBundleID : purchase.app;
    if (bundleID.empty()) {
      platform::fail(
          "store fixture: Apple transaction %s names no app; give it \"app\" or start with --apple-bundle-id",
          purchase.id);
    }
    bundleIDs_.insert(bundleID);
    // If an ID repeats within one environment and app, the last record wins here, while the
    // emplace below keeps the first record of a lineage.
    byID_[{purchase.environment, bundleID, purchase.id}] = &purchase;
    Key lineage{purchase.environment, bundleID, purchase.originalID};
    byOriginal_.emplace(lineage, &purchase);
    // Keeps the earliest date whatever the fixture's order: dates 3000, 1000, 2000 store 3000,
    // then 1000, and leave it there.
    auto [earliest, added] = originalPurchaseMs_.emplace(lineage, purchase.purchaseDateMs);
    if (!added && purchase.purchaseDateMs < earliest->second) earliest->second = purchase.purchaseDateMs;
  }
  if (bundleIDs_.empty()) {
    platform::fail("--apple-key needs --apple-bundle-id, or Apple transactions that name their app");
  }
}

// Returns an empty string for an accepted token, and sets bundleID only then. The signature is
// verified before any claim is read.
std::string AppleStoreKit::tokenFault(std::string_view authorization, Clock::time_point now,
                                      std::string& bundleID) const {
  std::string_view token = bearerToken(authorization);
  if (token.empty()) return "no bearer token";
  platform::VerifiedJwt verified = platform::verifyJWT(appKey_, token);
  switch (verified.fault) {
    case platform::JwtFault::none:
      break;
    case platform::JwtFault::malformed:
      return "the bearer token is not a JWT";
    case platform::JwtFault::algorithm:
      return "the token's alg is not ES256";
    case platform::JwtFault::signature:
      return "the token's signature does not verify with the In-App Purchase key";
  }
  const Json& header = verified.header;
  const Json& claims = verified.claims;
  const std::string* kid = stringClaim(header, "kid");
  if (!kid || *kid != keyID_) return "the token's kid is not the key ID";
  const std::string* typ = stringClaim(header, "typ");
  if (!typ || *typ != "JWT") return "the token's typ is not JWT";
  const std::string* iss = stringClaim(claims, "iss");
  if (!iss || *iss != issuerID_) return "the token's iss is not the issuer ID";
  const std::string* aud = stringClaim(claims, "aud");
  if (!aud || *aud != "appstoreconnect-v1") return "the token's aud is not appstoreconnect-v1";
  const std::string* bid = stringClaim(claims, "bid");
  if (!bid || !bundleIDs_.count(*bid)) return "the token's bid is not a bundle ID that this stand-in serves";
  auto iat = numberClaim(claims, "iat");
  auto exp = numberClaim(claims, "exp");
  if (!iat || !exp) return "the token needs iat and exp in seconds";
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // An iat of 1000 allows an exp from 1001 to 4600; 4601 is refused.
  if (*exp <= *iat || *exp - *iat > kMaxTokenSeconds) return "the token's exp is not within 60 minutes of its iat";
  if (*iat > seconds + kClockSkewSeconds) return "the token's iat is in the future";
  // The clock allowance covers iat only: a token is refused from the very second of its exp.
  if (*exp <= seconds) return "the token has expired";
  bundleID = *bid;
  return "";
}

StoreReply AppleStoreKit::transaction(const std::string& environment, const std::string& id,
                                      std::string_view authorization, Clock::time_point now) {
  std::string bundleID;
  std::string fault = tokenFault(authorization, now, bundleID);
  // Apple answers 401 without saying why; the reason helps whoever tries the client against this.
  if (!fault.empty()) return {401, "Unauthenticated: " + fault + "\n", "text/plain; charset=utf-8"};
  // Each environment has its own limiter. Requests with a bad token never reach it, but malformed
  // and unknown IDs do count.
  RateLimit& limit = environment == "production" ? production_ : sandbox_;
  if (auto resume = limit.admit(now)) {
    StoreReply reply = appleError(429, 4290000, "Rate limit exceeded.");
    reply.retryAfter = std::to_string(epochMillis(*resume));  // Apple's form: milliseconds since the epoch
    return reply;
  }
  if (!allDigits(id)) return appleError(400, 4000006, "Invalid transaction id.");
  // Any transaction of the lineage may be asked for, its original one included; another
  // environment's transaction is not found, as Apple answers it.
  Key key{environment, bundleID, id};
  // The exact ID goes first, so a renewal answers with its own record. The key holds the token's
  // bundle ID, so another app's transaction is not found.
  if (auto found = byID_.find(key); found != byID_.end()) {
    return {200, signedTransaction(*found->second, bundleID, id, now)};
  }
  // Reached when the ID appears in the fixture only as some purchase's original ID; the lineage's
  // first listed record then supplies the product and account fields.
  if (auto found = byOriginal_.find(key); found != byOriginal_.end()) {
    return {200, signedTransaction(*found->second, bundleID, id, now)};
  }
  return appleError(404, 4040010, "Transaction id not found.");
}

std::string AppleStoreKit::signedTransaction(const FixtureTransaction& purchase, const std::string& bundleID,
                                             const std::string& id, Clock::time_point now) {
  // The constructor stored a date under this same key for each purchase it indexed, so at() finds
  // one.
  int64_t originalMs = originalPurchaseMs_.at({purchase.environment, bundleID, purchase.originalID});
  // Asked by its original ID, a lineage answers its first purchase.
  int64_t purchaseMs = id == purchase.id ? purchase.purchaseDateMs : originalMs;
  bool subscription = purchase.productType == "subscription";
  Json payload = Json::object();
  payload["transactionId"] = id;
  payload["originalTransactionId"] = purchase.originalID;
  payload["bundleId"] = bundleID;
  payload["productId"] = purchase.productID;
  payload["purchaseDate"] = purchaseMs;
  payload["originalPurchaseDate"] = originalMs;
  if (subscription) payload["expiresDate"] = purchaseMs + kSubscriptionPeriodMs;
  payload["quantity"] = 1;
  payload["type"] = subscription ? "Auto-Renewable Subscription" : "Non-Consumable";
  if (!purchase.appAccountToken.empty()) payload["appAccountToken"] = purchase.appAccountToken;
  payload["inAppOwnershipType"] = "PURCHASED";
  payload["signedDate"] = epochMillis(now);
  payload["environment"] = purchase.environment == "production" ? "Production" : "Sandbox";
  payload["transactionReason"] = id == purchase.originalID ? "PURCHASE" : "RENEWAL";
  payload["storefront"] = "USA";
  // Clients can verify this signature with the public key in signingKeyPEM_.
  platform::Secret jws = platform::signJWT(signingKey_, Json::object(), payload);
  return platform::encodeJSON(Json{{"signedTransactionInfo", jws.text()}});
}

}  // namespace quillbank::sandbox
