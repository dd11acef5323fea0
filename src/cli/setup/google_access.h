#pragma once
// How setup reaches Google: an access token from the environment, or a browser sign-in with a
// Desktop OAuth client.
#include <memory>
#include <string>

#include "cli/console.h"
#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::cli {

// Google's real endpoints, or those at QUILLBANK_GOOGLE_API_URL (scheme, host and port replaced).
google::Settings googleSettings();

// This struct is what the provisioning calls of the google module need: the signed-in token
// source, the endpoints, and the hook that registers each secret Google sends for redaction.
struct GoogleAccess {
  std::shared_ptr<google::TokenSource> tokens;
  google::Settings settings;
  google::SecretHook onSecret;
};

// Signs in to Google with QUILLBANK_GOOGLE_ACCESS_TOKEN when it is set, else in the browser with the
// OAuth client of the --oauth-client file (or the environment); needs a terminal for the browser.
// The token, the client secret and every secret Google sends go to `addSecret`.
GoogleAccess signInToGoogle(const platform::Context& ctx, const std::string& oauthClientPath, Console& console,
                            const Console::SecretSink& addSecret);

// Opens a sign-in URL of the configured authorization endpoint in the user's browser.
void openGoogleBrowser(const platform::Context& ctx, const std::string& url, const google::Settings& settings);

}  // namespace quillbank::cli
