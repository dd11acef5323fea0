#pragma once
// The App Store Server API client: Get Transaction Info for one transaction ID, authorized by a
// bearer JWT signed with the app's In-App Purchase key, its answer classified for the scheduler.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "evidence/export_row.h"
#include "evidence/store_exchange.h"
#include "platform/jwt.h"
#include "platform/secret.h"

namespace quillbank::evidence {

inline constexpr size_t kMaxAppleAnswerBytes = 65536;
// A bearer token is made once and used for at most this long, far inside the hour Apple allows, so
// that a request sent near the end of the window still carries a token that is valid when it lands.
inline constexpr std::chrono::minutes kAppleTokenReuse{10};
inline constexpr std::chrono::minutes kAppleTokenLifetime{20};

// This record is the app's In-App Purchase key and the identities Apple binds it to.
struct AppleCredential {
  platform::Secret privateKeyPEM;  // the .p8 file's text: PKCS #8, P-256
  std::string keyID;
  std::string issuerID;
  std::string bundleID;
};

// Whether `id` can be an Apple transaction ID: 1 to 64 ASCII digits.
bool plausibleAppleTransactionID(std::string_view id);

// This class fetches signed transactions. It may be called from several threads at once: the bearer
// token is shared under a lock.
class AppleClient {
 public:
  // Registers the key text through `onSecret`, parses it and wipes the copy it was given. Throws
  // platform::Error (never quoting the key) when it is not a P-256 PKCS #8 key.
  AppleClient(AppleCredential credential, std::string productionOrigin, std::string sandboxOrigin,
              StoreTransport transport, SecretHook onSecret);

  // One Get Transaction Info exchange with the environment's host (unknown counts as production):
  // fetched with the signed transaction; permanent notFound (4040010: the caller may ask the other
  // environment), invalidID (4000006, or an ID that cannot be one, refused unsent) or otherApp (a
  // JWS that is not the app's, or not of the transaction asked for); transient for a network
  // failure or 5xx; throttled for 429; stop for 401 and other refusals.
  FetchResult fetch(const platform::Context& context, std::string_view transactionID, Environment environment);

  // The bearer token of the next request: the current one while it is younger than
  // kAppleTokenReuse, else a new one, registered through the hook.
  platform::Secret bearerToken();

 private:
  FetchResult classify(const platform::HttpResponse& response, std::string_view transactionID) const;
  FetchResult readFound(const platform::HttpResponse& response, std::string_view transactionID) const;

  platform::JwtKey key_;
  std::string keyID_, issuerID_, bundleID_;
  std::string productionOrigin_, sandboxOrigin_;
  StoreTransport transport_;
  SecretHook onSecret_;
  std::mutex mutex_;
  platform::Secret token_;
  std::chrono::system_clock::time_point madeAt_;
};

}  // namespace quillbank::evidence
