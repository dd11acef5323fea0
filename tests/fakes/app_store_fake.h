#pragma once
// A scripted stand-in for one host of Apple's App Store Server API on 127.0.0.1 (production or
// sandbox): Get Transaction Info, built on ScriptedServer. Point the program at it with
// QUILLBANK_APPLE_STOREKIT_URL (or QUILLBANK_APPLE_STOREKIT_SANDBOX_URL) = origin().
//
// It checks what Apple checks of every request: a bearer JWT whose ES256 signature verifies with the
// In-App Purchase key's public half, whose header is alg ES256, kid the key ID and typ JWT, and whose
// claims are iss the issuer ID, aud "appstoreconnect-v1", bid the bundle ID, and an iat and exp at
// most 60 minutes apart around the fake's clock. A refused token is answered 401 without a body, as
// Apple does. It answers Apple's shapes: {"signedTransactionInfo": JWS} and {"errorCode", "errorMessage"}.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

class AppStoreFake {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The app's credential as Apple knows it: the key (its private PEM will do; only the public half
  // is used), the key ID, the issuer ID and the bundle ID.
  struct App {
    std::string keyPEM;
    std::string keyID = "2X9R4HXF34";
    std::string issuerID = "57246542-96fe-1a63-e053-0824d011072a";
    std::string bundleID = "com.example.quill";
  };

  // A transaction the host knows. Empty members take the app's bundle ID and the ID asked for, so
  // that a test can make an answer of another app, or of another transaction, on purpose.
  struct Transaction {
    std::string bundleID;
    std::string transactionID;
    std::string originalTransactionID;
    std::string productID = "com.example.quill.pro.monthly";
  };

  // `environment` is the payload's: "Production" or "Sandbox".
  explicit AppStoreFake(App app, std::string environment = "Production");

  ScriptedServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  const App& app() const { return app_; }

  AppStoreFake& addTransaction(const std::string& id, Transaction transaction);
  AppStoreFake& addTransaction(const std::string& id) { return addTransaction(id, Transaction()); }
  // The next request with an accepted token is answered with this instead (429, 5xx, …), in order.
  AppStoreFake& answerNext(FakeResponse response);
  // The clock the token's iat and exp are judged by; the real one unless set.
  AppStoreFake& setClock(Clock clock);

  // The signed transaction this host answers for `id` (after addTransaction).
  std::string signedTransaction(const std::string& id) const;
  // Why each refused token was refused, in order ("signature", "kid", "exp", …).
  std::vector<std::string> refusals() const;
  // The bearer tokens of the requests it accepted, in order.
  std::vector<std::string> acceptedTokens() const;

  // Apple's error body, and the answers a test queues with answerNext.
  static std::string errorBody(long long code, const std::string& message);
  // 429 with errorCode 4290000 and Retry-After: `resumeAtMillis` (UNIX time in milliseconds).
  static FakeResponse throttled(long long resumeAtMillis);
  // 500 with 5000000, or 503 with 5000001.
  static FakeResponse serverError(int status = 500);

 private:
  FakeResponse answer(const FakeRequest& request);
  // "" when the request's token is one Apple would accept, else the first reason it would not.
  std::string tokenFault(const FakeRequest& request) const;

  App app_;
  std::string environment_;
  std::string signingKey_;  // the fake's own key for the signed transactions it hands out
  ScriptedServer server_;
  mutable std::mutex mutex_;
  Clock clock_;
  std::map<std::string, std::string> signed_;  // ID → JWS
  std::deque<FakeResponse> queued_;
  std::vector<std::string> refusals_;
  std::vector<std::string> accepted_;
};

}  // namespace quillbank::testing
