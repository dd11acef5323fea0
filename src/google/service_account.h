#pragma once
// The app's service account in the developer's Cloud project.
#include <string>

#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

// "quillbank-" and 16 hex digits of the app ID's SHA-256, "@", the project, "." and the domain.
std::string serviceAccountEmail(const std::string& projectID, const std::string& appID,
                                const Settings& settings = Settings());

struct AccountResult {
  bool created = false;
  std::string email;
};

// Looks the account up and creates it when Google answers 404.
AccountResult ensureServiceAccount(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                                   const std::string& appID, const Settings& settings);

// The IAM URL of the account: ".../v1/projects/P/serviceAccounts/E".
std::string serviceAccountURL(const Settings& settings, const std::string& projectID, const std::string& email);

}  // namespace quillbank::google
