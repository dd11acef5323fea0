#pragma once
// The stand-in for Google's OAuth token endpoint (the JWT bearer grant of a service account) and the
// Play Developer API's orders:batchGet, answering the fixture's orders with a purchase token each.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/jwt.h"
#include "sandbox/crypto.h"
#include "sandbox/fixture.h"
#include "sandbox/options.h"
#include "sandbox/store_evidence.h"

namespace quillbank::sandbox {

class GooglePlay {
 public:
  // Throws platform::Error when the key file or a fixture order is unusable.
  GooglePlay(const Options& options, const StoreFixture& fixture, const Sealer& sealer);

  // The URL of the token endpoint, once the sandbox knows its origin: the JWT's aud names it (or
  // the key file's token_uri).
  void setTokenURL(std::string url) { tokenURL_ = std::move(url); }

  // POST to the token endpoint with this form body.
  StoreReply token(const std::string& form, Clock::time_point now);
  // GET /androidpublisher/v3/applications/{package}/orders:batchGet with these orderIds.
  StoreReply batchGet(const std::string& package, const std::vector<std::string>& orderIDs,
                      std::string_view authorization, Clock::time_point now);

 private:
  // Why Google would refuse this assertion, or "" when it grants a token; `error` receives the
  // OAuth error code.
  std::string assertionFault(std::string_view assertion, Clock::time_point now, std::string& error) const;
  bool issued(std::string_view token, Clock::time_point now);
  std::string purchaseToken(const std::string& package, const FixtureTransaction& order) const;

  std::optional<platform::JwtKey> accountKey_;  // the public half of the service account's key
  std::string clientEmail_, privateKeyID_, fileTokenURI_, tokenURL_;
  const Sealer& sealer_;
  std::set<std::string> packages_;
  std::map<std::pair<std::string, std::string>, const FixtureTransaction*> orders_;  // (package, order ID)
  std::mutex tokensMutex_;
  std::map<std::string, Clock::time_point> tokens_;  // digest of each access token issued -> its expiry
  RateLimit limit_;
};

}  // namespace quillbank::sandbox
