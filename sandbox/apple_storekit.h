#pragma once
// The stand-in for Apple's App Store Server API: Get Transaction Info in production and in the
// sandbox environment, behind the bearer JWT check that Apple makes, answering signed transactions
// (JWS, ES256) made with a key generated at start.
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "platform/jwt.h"
#include "sandbox/fixture.h"
#include "sandbox/options.h"
#include "sandbox/store_evidence.h"

namespace quillbank::sandbox {

class AppleStoreKit {
 public:
  // Throws platform::Error when the key file or a fixture transaction is unusable.
  AppleStoreKit(const Options& options, const StoreFixture& fixture);

  // GET /inApps/v1/transactions/{id} of `environment` ("production" or "sandbox").
  StoreReply transaction(const std::string& environment, const std::string& id, std::string_view authorization,
                         Clock::time_point now);
  // The public key that the answers' signatures verify with (PEM, SubjectPublicKeyInfo).
  const std::string& signingKeyPEM() const { return signingKeyPEM_; }

  // Why Apple would refuse this Authorization header, or "" when it accepts it; `bundleID`
  // receives the token's bid.
  std::string tokenFault(std::string_view authorization, Clock::time_point now, std::string& bundleID) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // environment, bundle ID, ID
  // {"signedTransactionInfo": JWS} for `id`, a transaction of `purchase`'s lineage.
  std::string signedTransaction(const FixtureTransaction& purchase, const std::string& bundleID, const std::string& id,
                                Clock::time_point now);

  platform::JwtKey appKey_;  // the public half of the app's In-App Purchase key
  std::string keyID_, issuerID_;
  std::set<std::string> bundleIDs_;
  platform::JwtKey signingKey_;
  std::string signingKeyPEM_;
  std::map<Key, const FixtureTransaction*> byID_;
  std::map<Key, const FixtureTransaction*> byOriginal_;  // a lineage's entry, for its original ID
  std::map<Key, int64_t> originalPurchaseMs_;            // the earliest purchase date of each lineage
  RateLimit production_, sandbox_;
};

}  // namespace quillbank::sandbox
