#pragma once
// A scripted stand-in for Google's OAuth token endpoint and the Play Developer API's Orders on
// 127.0.0.1, built on ScriptedServer. Point the program at it with QUILLBANK_GOOGLE_PLAY_URL =
// origin() and a service-account file whose token_uri is tokenURI().
//
// The token endpoint checks the JWT bearer grant as Google does: the form's grant_type, and an
// assertion whose RS256 signature verifies with the key's public half, whose header is alg RS256,
// typ JWT, kid the private_key_id, and whose claims are iss the client_email, scope androidpublisher,
// aud the token_uri, iat and exp at most an hour apart around the fake's clock; a refusal is
// invalid_grant. orders:batchGet checks the bearer token (one it issued, or one given to it), and
// fails the test for a batch a correct client never sends (no ID, more than 1,000, a repeated ID, a
// URL of 8 KiB or more); one unknown ID refuses the whole request with 404, as the API does.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

class PlayOrdersFake {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The service account as Google knows it (its private PEM will do; only the public half is used).
  struct Account {
    std::string keyPEM;
    std::string clientEmail = "qb-app@my-project-123.iam.gserviceaccount.com";
    std::string privateKeyID = "0123456789abcdef";
  };

  struct Order {
    std::string purchaseToken;
    std::string productID;
    bool subscription = true;
  };

  PlayOrdersFake(std::string packageName, Account account);

  ScriptedServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  std::string tokenURI() const { return origin() + "/token"; }
  // A service-account key file for the account, with the private key `privateKeyPEM` and this
  // fake's token_uri.
  std::string keyFile(const std::string& privateKeyPEM) const;

  PlayOrdersFake& addOrder(const std::string& orderID, Order order);
  // A token that orders:batchGet accepts without a grant (as QUILLBANK_GOOGLE_ACCESS_TOKEN).
  PlayOrdersFake& acceptToken(const std::string& token);
  // The expires_in of the tokens it issues.
  PlayOrdersFake& setTokenLifetime(std::chrono::seconds lifetime);
  // The next grant, or the next batch with an accepted token, is answered with this instead.
  PlayOrdersFake& answerNextGrant(FakeResponse response);
  PlayOrdersFake& answerNextBatch(FakeResponse response);
  PlayOrdersFake& setClock(Clock clock);

  // The tokens it issued, the reasons of the grants it refused, and the ID lists of the batches it
  // served (accepted token), each in order.
  std::vector<std::string> issuedTokens() const;
  std::vector<std::string> grantRefusals() const;
  std::vector<std::vector<std::string>> batches() const;

  // Google's error object.
  static std::string errorBody(int code, const std::string& message, const std::string& status);

 private:
  FakeResponse grant(const FakeRequest& request);
  FakeResponse batchGet(const FakeRequest& request);
  // "" when the grant's form and assertion are what Google accepts, else the first reason not.
  std::string grantFault(const FakeRequest& request) const;

  std::string packageName_;
  Account account_;
  ScriptedServer server_;
  mutable std::mutex mutex_;
  Clock clock_;
  std::chrono::seconds lifetime_{3599};
  std::map<std::string, Order> orders_;
  std::set<std::string> tokens_;
  std::deque<FakeResponse> grantAnswers_, batchAnswers_;
  std::vector<std::string> issued_, grantRefusals_;
  std::vector<std::vector<std::string>> batches_;
};

}  // namespace quillbank::testing
