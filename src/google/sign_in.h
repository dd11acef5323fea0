#pragma once
// Signing the developer in to Google in the browser: the installed-application OAuth flow with a
// loopback redirect, state and PKCE.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

// What a sign-in gives: a token source that keeps working after the sign-in, and the account's
// e-mail address (empty when it could not be fetched).
struct Credentials {
  std::shared_ptr<TokenSource> tokenSource;
  std::string email;
};

// Receives the authorization URL once the loopback server is serving; may throw to end the sign-in.
using OpenAuthorization = std::function<void(const std::string& url)>;

// The scopes used when the caller passes none.
std::vector<std::string> defaultScopes();

// Signs in under settings.signInTimeout. `onSecret` receives the code and every token as soon as
// they exist.
Credentials authenticate(const platform::Context& ctx, const std::string& clientID, const std::string& clientSecret,
                         std::vector<std::string> scopes, const OpenAuthorization& open, const Settings& settings,
                         const SecretHook& onSecret = nullptr);

// 32 random bytes as unpadded base64url.
std::string randomState();

// The authorization URL with every parameter of the flow.
std::string authorizationURL(const Settings& settings, const std::string& clientID, const std::string& redirectURI,
                             const std::vector<std::string>& scopes, const std::string& state,
                             const std::string& challenge);

}  // namespace quillbank::google
