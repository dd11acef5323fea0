#pragma once
// The default way setup reaches Google: an access token from the environment, or a browser
// sign-in with a Desktop OAuth client, then the provisioning operations of the google module.
#include <memory>
#include <string>

#include "cli/setup/store_clients.h"
#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::cli {

struct Runner;

// Google's real endpoints, or those at QUILLBANK_GOOGLE_API_URL (scheme, host and port replaced).
google::Settings googleSettings();

// This class is the GoogleClient over the google module, each operation under 180 seconds.
class GoogleService : public GoogleClient {
 public:
  GoogleService(std::shared_ptr<google::TokenSource> tokens, google::Settings settings, google::SecretHook onSecret)
      : tokens_(std::move(tokens)), settings_(std::move(settings)), onSecret_(std::move(onSecret)) {}

  std::string account(const platform::Context& ctx, const std::string& cloudProject, const std::string& appID) override;
  void enable(const platform::Context& ctx, const std::string& cloudProject) override;
  void grant(const platform::Context& ctx, const std::string& developerID, const std::string& email,
             const std::string& packageName, const std::string& quotaProject) override;
  ServiceAccountKey key(const platform::Context& ctx, const std::string& cloudProject,
                        const std::string& email) override;

 private:
  std::shared_ptr<google::TokenSource> tokens_;
  google::Settings settings_;
  google::SecretHook onSecret_;
};

// The runner's default Google factory.
std::shared_ptr<GoogleClient> defaultGoogle(const platform::Context& ctx, Runner& r, const std::string& oauthClient);

// Opens a sign-in URL of the configured authorization endpoint in the user's browser.
void openGoogleBrowser(const platform::Context& ctx, const std::string& url, const google::Settings& settings);

}  // namespace quillbank::cli
