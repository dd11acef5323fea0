/*
 * Signs in to Google and returns the token source, endpoints and secret hook that the provisioning
 * calls share. A token from the environment ends the work early; otherwise an OAuth client is
 * loaded, the terminal is checked and the browser flow runs. The endpoints are settled first
 * because both paths return them and the browser check compares against them. Secrets are
 * registered as they are obtained, before anything that could fail with them in hand.
 */
#include "cli/setup/google_access.h"

#include <cstdlib>

#include "cli/setup/credential_file.h"
#include "google/sign_in.h"
#include "platform/browser.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "platform/url.h"

namespace quillbank::cli {

namespace {
using platform::environment;

// The Desktop OAuth client: from the --oauth-client file when one is given, else the environment.
void readOAuthClient(const std::string& path, std::string& clientID, platform::Secret& secret,
                     const Console::SecretSink& addSecret) {
  // An unset client ID is not an error on this path. It goes back empty, and signInToGoogle then
  // explains the ways to supply credentials.
  if (path.empty()) {
    clientID = environment("QUILLBANK_GOOGLE_CLIENT_ID");
    secret = platform::Secret(environment("QUILLBANK_GOOGLE_CLIENT_SECRET"));
    addSecret(secret.text());
    return;
  }
  platform::Secret bytes(readCredentialFile(path, kGoogleFileLimit));
  // The whole file is registered first, and the client secret again by itself below, since it may
  // turn up without the text around it.
  addSecret(bytes.text());
  const char* refusal = "--oauth-client must be a Google Desktop app OAuth client JSON file";
  platform::Json document;
  try {
    document = platform::parseJSON(bytes.view());
  } catch (const platform::Error&) {
    // Each malformed case gets the same fixed text, so nothing from the file reaches the message.
    platform::fail(refusal);
  }
  // Google puts a Desktop client under "installed" and a web client under "web", so a web client's
  // file is refused here.
  auto installed = document.is_object() ? document.find("installed") : document.end();
  if (!document.is_object() || installed == document.end() || !installed->is_object()) platform::fail(refusal);
  clientID = platform::stringOrEmpty(*installed, "client_id");
  secret = platform::Secret(platform::stringOrEmpty(*installed, "client_secret"));
  addSecret(secret.text());
  // Only the client ID is required; a file without client_secret goes on with an empty one.
  if (clientID.empty()) platform::fail(refusal);
}
}  // namespace

google::Settings googleSettings() {
  std::string override = environment("QUILLBANK_GOOGLE_API_URL");
  if (override.empty()) return google::Settings();
  return google::settingsForOrigin(platform::validateOrigin(override, "QUILLBANK_GOOGLE_API_URL"));
}

void openGoogleBrowser(const platform::Context& ctx, const std::string& url, const google::Settings& settings) {
  auto ref = platform::parseUrlRef(url);
  std::string expected = google::originOf(settings.authorizationURL);
  // The origin must match the configured endpoint, but the path is not compared. An empty expected
  // origin is refused by itself, as two URLs without an origin would otherwise compare equal.
  if (!ref || ref->hasUserInfo || expected.empty() || google::originOf(url) != expected) {
    platform::fail("invalid Google sign-in URL");
  }
  platform::openBrowser(ctx, url);
}

GoogleAccess signInToGoogle(const platform::Context& ctx, const std::string& oauthClientPath, Console& console,
                            const Console::SecretSink& addSecret) {
  google::Settings settings = googleSettings();
  google::SecretHook onSecret = addSecret;
  std::string accessToken = environment("QUILLBANK_GOOGLE_ACCESS_TOKEN");
  if (!accessToken.empty()) {
    // Registered before the move below, which leaves accessToken without its text.
    addSecret(accessToken);
    return {std::make_shared<google::StaticTokenSource>(std::move(accessToken)), settings, onSecret};
  }
  std::string clientID;
  platform::Secret clientSecret;
  readOAuthClient(oauthClientPath, clientID, clientSecret, addSecret);
  if (clientID.empty()) {
    platform::fail(
        "google browser sign-in needs a Desktop app OAuth client. Pass --oauth-client /path/client.json or set "
        "QUILLBANK_GOOGLE_CLIENT_ID and QUILLBANK_GOOGLE_CLIENT_SECRET. Alternatively upload an existing service "
        "account with --service-account /path/key.json. See the CLI setup guide");
  }
  // This comes after the client check, so a missing client is reported first even without a
  // terminal.
  if (!console.canPrompt()) {
    platform::fail(
        "google browser sign-in requires an interactive terminal; for automation supply "
        "QUILLBANK_GOOGLE_ACCESS_TOKEN with cloud-platform and androidpublisher scopes");
  }
  // The lambda captures locals by reference, so it must not be called after this function returns.
  auto open = [&](const std::string& url) {
    console.note("Opening Google sign-in in your browser…");
    try {
      openGoogleBrowser(ctx.withTimeout(settings.signInTimeout), url, settings);
    } catch (const std::exception&) {
      // A browser that fails to open does not end the sign-in. The person gets the link instead
      // and authenticate carries on.
      console.note("Open this Google authorization link on this computer:\n%s", url);
    }
  };
  auto credentials = google::authenticate(ctx, clientID, clientSecret.text(), {}, open, settings, onSecret);
  console.note("Google sign-in complete. The OAuth token stays in this process.");
  return {credentials.tokenSource, settings, onSecret};
}

}  // namespace quillbank::cli
