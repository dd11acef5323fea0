/*
 * Obtains an App Store key for setup in two ways, both of which pass the key text through
 * validateAppleKey before returning it. importApple works from a local file, the options and
 * prompts. createApple signs in, settles the team, checks the app and the access, asks for
 * confirmation and only then creates a key. The session from sign-in goes through all the later
 * steps, and the team is selected on it in place, so the team must be settled before the app is
 * looked up.
 */
#include "cli/setup/apple_credentials.h"

#include "appleconnect/keys.h"
#include "appleconnect/session.h"
#include "appleconnect/two_factor.h"
#include "appleconnect/two_factor_required.h"
#include "cli/setup/apple_key.h"
#include "cli/setup/credential_file.h"
#include "cli/setup/team_id.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/secret.h"
#include "platform/uuid.h"

namespace quillbank::cli {
namespace {

using platform::environment;

// Signs in with the e-mail and password, then settles the second factor when the account needs it.
std::shared_ptr<appleconnect::Session> signInToApple(const platform::Context& ctx, const SetupOptions& options,
                                                     Console& console, AppleServices& apple) {
  std::string email = console.input(
      "Apple account email", options.appleID.empty() ? environment("QUILLBANK_APPLE_ID") : options.appleID, false);
  console.note("Your Apple password goes directly to Apple. QuillBank receives only the generated store key.");
  std::shared_ptr<appleconnect::Session> session;
  bool twoFactorRequired = false;
  {
    // The inner block ends the password's life before the verification code is asked for, as only
    // login needs it.
    platform::Secret password(console.input("Apple password", environment("QUILLBANK_APPLE_PASSWORD"), true));
    try {
      session = apple.signIn.login(ctx, email, password.text());
    } catch (const appleconnect::TwoFactorRequiredError& e) {
      // The exception carries the session that login began. Keeping its shared pointer lets the
      // session outlive the handler, and the flag moves the second factor outside the block that
      // holds the password.
      session = e.session;
      twoFactorRequired = true;
    }
  }
  if (twoFactorRequired) {
    // prepare comes first because its challenge tells the person where to look for the code that
    // complete then submits.
    appleconnect::Challenge challenge = apple.twoFactor.prepare(ctx, *session, options.sms, options.phone);
    console.note("Check your %s for the Apple verification code. %s", challenge.method, challenge.destination);
    platform::Secret code(console.input("Apple verification code", environment("QUILLBANK_APPLE_2FA_CODE"), true));
    apple.twoFactor.complete(ctx, *session, code.text());
  }
  return session;
}

// --team-id, else a choice among several teams; one team (or none) keeps the session's own.
void selectAppleTeam(const platform::Context& ctx, std::string teamID, Console& console, AppleServices& apple,
                     appleconnect::Session& session) {
  if (teamID.empty() && session.providers.size() > 1) {
    std::vector<std::string> labels, ids;
    for (const auto& provider : session.providers) {
      // labels and ids grow together, so the same index means the same team in both.
      labels.push_back(provider.name);
      ids.push_back(std::to_string(provider.id));
    }
    try {
      teamID = console.choose("Apple team", labels, ids);
    } catch (const platform::Error&) {
      // This message replaces the one from choose in order to name the flag that avoids the
      // prompt. Exceptions of other types pass through.
      platform::fail("choose an Apple team with --team-id or use an interactive terminal");
    }
  }
  if (teamID.empty()) return;
  apple.teams.selectProvider(ctx, session, parseTeamID(teamID));
}

}  // namespace

AppleKey importApple(const SetupOptions& options, Console& console) {
  // The file is read and checked before any prompt, so a bad file fails before the person answers
  // questions.
  std::string text = readCredentialFile(options.keyFile, kAppleKeyFileLimit);
  validateAppleKey(text);

  std::string issuerID = console.input("Apple Issuer ID (--issuer-id)", options.issuerID, false);
  platform::requireID(issuerID, "Apple issuer ID");

  // With no ID in the options, a file named AuthKey_ABCDE12345.p8 supplies ABCDE12345. Any other
  // kind of name supplies an empty value to the prompt.
  std::string keyID = options.keyID.empty() ? keyIDFromFileName(options.keyFile) : options.keyID;
  keyID = console.input("Apple Key ID (--key-id)", keyID, false);
  // Checking after the prompt covers an ID from the options, the file name or the keyboard alike.
  checkAppleKeyID(keyID);

  return AppleKey{"", keyID, issuerID, std::move(text)};
}

AppleKey createApple(const platform::Context& ctx, const SetupOptions& options, const service::App& app,
                     Console& console, const AppleFactory& appleFactory, const Console::SecretSink& addSecret) {
  std::unique_ptr<AppleServices> apple = appleFactory();
  std::shared_ptr<appleconnect::Session> session = signInToApple(ctx, options, console, *apple);
  selectAppleTeam(ctx, options.teamID, console, *apple, *session);

  if (!apple->keys.appExists(ctx, *session, app.appleBundleID)) {
    platform::fail(
        "bundle ID %s was not found in the selected Apple team. Choose the correct team or create the app "
        "record in App Store Connect first",
        app.appleBundleID);
  }
  apple->keys.checkKeyAccess(ctx, *session, appleconnect::kInAppPurchase);
  console.note("Apple team: %s · Bundle ID: %s", session->provider.name, app.appleBundleID);
  // Everything above only checks. The next call creates a key in the developer's account unless
  // confirm throws.
  console.confirm("Create an In-App Purchase key and connect " + app.name + "?");

  // The key name carries at most the first 8 characters of the app ID, so 1234567890ab gives
  // "QuillBank 12345678".
  appleconnect::Key key = apple->keys.createInAppPurchaseKey(ctx, *session, "QuillBank " + app.id.substr(0, 8));
  // Registered before validation, so the key is already known for redaction if a later step fails.
  addSecret(key.privateKey);
  try {
    validateAppleKey(key.privateKey);
  } catch (const platform::Error&) {
    platform::wipe(key.privateKey);
    // The key already exists at Apple by now, so the message gives its ID for the person to find
    // it.
    platform::fail(
        "apple created key %s but returned an unusable key. Review this key in App Store Connect before "
        "retrying",
        key.id);
  }
  return AppleKey{key.kind, key.id, key.issuerID, std::move(key.privateKey)};
}

}  // namespace quillbank::cli
