#include "cli/setup/default_apple.h"

#include <cstdlib>

#include "appleconnect/client.h"
#include "appleconnect/settings.h"
#include "platform/environment.h"

namespace quillbank::cli {
namespace {

using platform::environment;

// This class adapts the appleconnect client to the interface setup works through.
class ConnectClient : public AppleClient {
 public:
  explicit ConnectClient(std::shared_ptr<appleconnect::Client> client) : client_(std::move(client)) {}

  bool appExists(const platform::Context& ctx, appleconnect::Session& session, const std::string& bundleID) override {
    return client_->appExists(ctx, session, bundleID);
  }
  void checkKeyAccess(const platform::Context& ctx, appleconnect::Session& session,
                      const std::string& keyKind) override {
    client_->checkKeyAccess(ctx, session, keyKind);
  }
  void completeTwoFactor(const platform::Context& ctx, appleconnect::Session& session,
                         const std::string& code) override {
    client_->completeTwoFactor(ctx, session, code);
  }
  appleconnect::Key createInAppPurchaseKey(const platform::Context& ctx, appleconnect::Session& session,
                                           const std::string& nickname) override {
    return client_->createInAppPurchaseKey(ctx, session, nickname);
  }
  AppleLogin login(const platform::Context& ctx, const std::string& email, const std::string& password) override {
    try {
      return AppleLogin{client_->login(ctx, email, password), false};
    } catch (const appleconnect::TwoFactorRequiredError& e) {
      return AppleLogin{e.session, true};
    }
  }
  appleconnect::Challenge prepareTwoFactor(const platform::Context& ctx, appleconnect::Session& session, bool sms,
                                           const std::string& phoneNumber) override {
    return client_->prepareTwoFactor(ctx, session, sms, phoneNumber);
  }
  void selectProvider(const platform::Context& ctx, appleconnect::Session& session, int64_t providerID) override {
    client_->selectProvider(ctx, session, providerID);
  }

 private:
  std::shared_ptr<appleconnect::Client> client_;
};

}  // namespace

std::shared_ptr<AppleClient> defaultApple() {
  std::string authURL = appleconnect::authBaseURLSetting(environment(appleconnect::kAuthURLVariable));
  std::string ascURL = appleconnect::ascOriginSetting(environment(appleconnect::kASCURLVariable));
  return std::make_shared<ConnectClient>(appleconnect::makeClient(nullptr, authURL, ascURL));
}

}  // namespace quillbank::cli
