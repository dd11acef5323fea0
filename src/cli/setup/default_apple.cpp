#include "cli/setup/default_apple.h"

#include <cstdlib>

#include "appleconnect/keys.h"
#include "appleconnect/settings.h"
#include "appleconnect/sign_in.h"
#include "appleconnect/teams.h"
#include "appleconnect/two_factor.h"
#include "appleconnect/two_factor_required.h"
#include "appleconnect/web_client.h"

namespace quillbank::cli {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// This class adapts the appleconnect pieces, over one web client, to the interface setup works
// through.
class ConnectClient : public AppleClient {
 public:
  ConnectClient(std::string authBaseURL, std::string ascBaseURL)
      : web_(nullptr, std::move(authBaseURL), std::move(ascBaseURL)) {}

  bool appExists(const platform::Context& ctx, appleconnect::Session& session, const std::string& bundleID) override {
    return keys_.appExists(ctx, session, bundleID);
  }
  void checkKeyAccess(const platform::Context& ctx, appleconnect::Session& session,
                      const std::string& keyKind) override {
    keys_.checkKeyAccess(ctx, session, keyKind);
  }
  void completeTwoFactor(const platform::Context& ctx, appleconnect::Session& session,
                         const std::string& code) override {
    twoFactor_.complete(ctx, session, code);
  }
  appleconnect::Key createInAppPurchaseKey(const platform::Context& ctx, appleconnect::Session& session,
                                           const std::string& nickname) override {
    return keys_.createInAppPurchaseKey(ctx, session, nickname);
  }
  AppleLogin login(const platform::Context& ctx, const std::string& email, const std::string& password) override {
    try {
      return AppleLogin{signIn_.login(ctx, email, password), false};
    } catch (const appleconnect::TwoFactorRequiredError& e) {
      return AppleLogin{e.session, true};
    }
  }
  appleconnect::Challenge prepareTwoFactor(const platform::Context& ctx, appleconnect::Session& session, bool sms,
                                           const std::string& phoneNumber) override {
    return twoFactor_.prepare(ctx, session, sms, phoneNumber);
  }
  void selectProvider(const platform::Context& ctx, appleconnect::Session& session, int64_t providerID) override {
    teams_.selectProvider(ctx, session, providerID);
  }

 private:
  appleconnect::WebClient web_;  // declared first: the pieces below keep a reference to it
  appleconnect::SignIn signIn_{web_};
  appleconnect::TwoFactor twoFactor_{web_};
  appleconnect::Teams teams_{web_};
  appleconnect::Keys keys_{web_};
};

}  // namespace

std::shared_ptr<AppleClient> defaultApple() {
  std::string authURL = appleconnect::authBaseURLSetting(environment(appleconnect::kAuthURLVariable));
  std::string ascURL = appleconnect::ascOriginSetting(environment(appleconnect::kASCURLVariable));
  return std::make_shared<ConnectClient>(authURL, ascURL);
}

}  // namespace quillbank::cli
