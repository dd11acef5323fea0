#pragma once
// A scripted stand-in for Apple's Account sign-in service (under /appleauth/auth) and the App Store
// Connect web interface (at the root), both on one 127.0.0.1 port, built on ScriptedServer.
//
// The sign-in is a real SRP-6a server of its own, written from the formulas on hexadecimal text:
// it keeps a verifier made from the account's password, answers /signin/init with its B, checks
// the client's M1 (401 when wrong) and checks M2 against its own. It asks for a hashcash stamp and
// checks its format, its date and its leading zero bits.
//
// Typical script of a sign-in that creates a key:
//
//   AppleFake apple;                       // account dev@example.com / "correct horse", s2k
//   apple.expectSignIn();                  // config, init, challenge, complete (200), session
//   apple.expectAppLookup(bundleID, true).expectKeyAccess().expectCreateKey(true).expectDownload(value);
//   ... run with apple.env() ...
//   apple.verify();
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

// This class is the scripted Apple peer of a test: each expect* call adds the requests of one step.
class AppleFake {
 public:
  using Json = nlohmann::ordered_json;

  static constexpr const char* kWidgetKey = "widget-0f1e2d3c";
  static constexpr const char* kSessionID = "sid-7a6b5c";
  static constexpr const char* kSCNT = "scnt-4d3e2f";
  static constexpr const char* kKeyID = "7QK2M9XW4B";
  static constexpr const char* kIssuerID = "69a6de7e-58c2-47e3-e053-5b8c7c11a4d1";
  static constexpr const char* kDESCookie = "DES5f0e9d8c7b6a";

  struct Account {
    std::string email = "dev@example.com";
    std::string password = "correct horse";
    std::string protocol = "s2k";  // or "s2k_fo"
    int iterations = 1000;
    std::string salt = "saltsaltsalt1234";
  };
  // How the SRP server picks its secret b: so that B, or the shared S, has a leading zero byte.
  enum class Pick { any, leadingZeroB, leadingZeroS };

  AppleFake();

  ScriptedServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  std::string authURL() const { return origin() + "/appleauth/auth"; }
  // QUILLBANK_APPLE_AUTH_URL and QUILLBANK_APPLE_ASC_URL pointing here.
  std::map<std::string, std::string> env() const;

  Account account;
  Pick pick = Pick::any;
  int hashcashBits = 10;  // negative: the challenge answer carries no hashcash headers
  std::string hashcashChallenge = "4f1c2d9e8a7b6c5d";

  // Teams (providers) as App Store Connect lists them; `current` indexes the acting one.
  static Json provider(long long id, const std::string& name, const std::string& publicID = kIssuerID);
  Json providers = Json::array({provider(118833, "Example Studio")});
  size_t current = 0;

  // GET /olympus/v1/app/config (sets the DES cookie that later sign-in requests must send quoted).
  AppleFake& expectConfig();
  // POST /signin/init, GET /signin (hashcash), POST /signin/complete answered with `status`.
  // A 409 carries the two-factor headers; with `sessionHeaders` false it carries none.
  AppleFake& expectSRP(int status = 200, bool sessionHeaders = true);
  // GET /olympus/v1/session answering the providers.
  AppleFake& expectSession(const std::string& email = "");
  // Config, SRP with 200, session: a sign-in without a second factor.
  AppleFake& expectSignIn();

  // GET on the auth base URL answering these options (with the two-factor headers checked).
  AppleFake& expectOptions(Json options);
  static Json phone(long long id, const std::string& masked, const std::string& mode = "sms");
  // PUT /verify/phone for this phone and mode.
  AppleFake& expectPhoneCode(long long id, const std::string& mode = "sms");
  // The code check: POST /verify/phone/securitycode (phoneID > 0) or /verify/trusteddevice/securitycode.
  // A wrong code is answered 400 with an error that echoes the code and the password.
  AppleFake& expectCode(const std::string& code, long long phoneID = 0, const std::string& mode = "sms");
  // GET /2sv/trust, then the session.
  AppleFake& expectTrust();

  // POST /olympus/v1/session switching to `id`; the next session answer reports `reported`.
  AppleFake& expectSwitch(long long id, long long reported = -1);

  // GET /iris/v1/apps filtered by `bundleID`: the team has that app, or none.
  AppleFake& expectAppLookup(const std::string& bundleID, bool found);
  // The same for a team with these apps, filtered as App Store Connect does (see the .cpp).
  AppleFake& expectAppLookup(const std::string& bundleID, const std::vector<std::string>& teamApps);
  // GET /iris/v1/subscriptionKeys?limit=1 (status 200 or a refusal).
  AppleFake& expectKeyAccess(int status = 200);
  AppleFake& expectCreateKey(bool canDownload, const std::string& nickname = "");
  AppleFake& expectDownload(const std::string& value);

  void verify() const { server_.verify(); }

  // The SRP server's own arithmetic, exposed for unit tests: its B and the proofs it expects.
  struct Exchange {
    std::string B;               // bytes as sent
    std::string expectedM1, M2;  // base64
  };
  // Runs the server side for a client's A (bytes) and returns B; srpExchange then gives the proofs.
  std::string srpInit(const std::string& A);
  Exchange srpExchange() const;

 private:
  void checkAuthHeaders(const FakeRequest& request, bool twoFactor) const;
  void checkIrisHeaders(const FakeRequest& request, const std::string& referer, bool contentType) const;
  void checkHashcash(const std::string& stamp) const;
  Json sessionAnswer() const;

  ScriptedServer server_;
  mutable std::mutex mutex_;
  std::string A_, B_, expectedM1_, M2_;
  bool hashcashOffered_ = false;
};

}  // namespace quillbank::testing
