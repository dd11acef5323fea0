/*
 * Creates a Google service-account key for one app and gives the account access to the app's Play
 * package. The inputs are collected and checked first, then come sign-in, a summary and a
 * confirmation, and only after that the changes at Google. Those run in a fixed order: APIs,
 * service account, Play access, key. All of them use the token source from the one sign-in, and
 * the finished key is validated before it is returned.
 */
#include "cli/setup/google_credentials.h"

#include <chrono>
#include <regex>

#include "cli/setup/google_access.h"
#include "cli/setup/google_key_file.h"
#include "google/developer_id.h"
#include "google/enable_apis.h"
#include "google/play_access.h"
#include "google/service_account.h"
#include "platform/error.h"

namespace quillbank::cli {

namespace {
// Each Google operation gets this long, however many requests and polls it needs.
constexpr auto kOperationTimeout = std::chrono::seconds(180);

std::string cloudProjectID(Console& console, const SetupOptions& options) {
  std::string project = console.input("Google Cloud project ID", options.cloudProject, false);
  // One letter, 4 to 28 middle characters and a last letter or digit make 6 to 30 in total. The 14
  // characters of my-project-123 pass, while a project number fails on its first digit.
  static const std::regex kProjectID("^[a-z][a-z0-9-]{4,28}[a-z0-9]$");
  if (!std::regex_match(project, kProjectID)) {
    platform::fail("use a Google Cloud project ID, such as my-project-123, not its display name or project number");
  }
  return project;
}
}  // namespace

google::CreatedKey createGoogle(const platform::Context& ctx, const SetupOptions& options, const service::App& app,
                                Console& console, const GoogleFactory& signIn, const Console::SecretSink& addSecret) {
  std::string project = cloudProjectID(console, options);
  std::string developerID =
      google::parseDeveloperID(console.input("Play Console URL or developer account ID", options.developer, false));
  GoogleAccess access = signIn(ctx, options.oauthClient, console, addSecret);
  google::TokenSource& tokens = *access.tokens;
  // This address is worked out locally for the summary below. The one that ensureServiceAccount
  // returns replaces it for the later steps.
  std::string email = google::serviceAccountEmail(project, app.id);
  console.note("Cloud project: %s\nPlay account: %s\nPackage: %s\nService account: %s", project, developerID,
               app.googlePackageName, email);
  console.confirm("Create credentials and grant Play access for this package?");

  console.note("Enabling the required Google APIs…");
  // Every step derives a new timeout from ctx, so a slow step takes no time from the next; the
  // four together may last up to 720 seconds.
  google::enableAPIs(ctx.withTimeout(kOperationTimeout), tokens, project, access.settings);
  email =
      google::ensureServiceAccount(ctx.withTimeout(kOperationTimeout), tokens, project, app.id, access.settings).email;
  console.note("Granting package access in Play Console…");
  // Access is granted before the key is created, so a failure here leaves no new key behind.
  google::addServiceAccountToPlay(ctx.withTimeout(kOperationTimeout), tokens, developerID, email, app.googlePackageName,
                                  project, access.settings);
  console.note("Creating the service-account key…");
  google::CreatedKey key =
      google::createKey(ctx.withTimeout(kOperationTimeout), tokens, project, email, access.settings, access.onSecret);
  // Registered before validation, so the key text is covered even when the check rejects it.
  addSecret(key.json);
  try {
    validateGoogleFile(key.json);
  } catch (const platform::Error&) {
    // The key exists at Google by this point, so the message names it to let the person find it.
    platform::fail("google created key %s but returned an invalid credential; review this key before retrying",
                   key.name);
  }
  return key;
}

}  // namespace quillbank::cli
