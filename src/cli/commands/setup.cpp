/*
 * Builds the `setup` group with one subcommand for each store, both made by the same builder. The
 * store's name decides the help text and the flags, and it travels in the options record to the
 * shared run function, which does the actual connecting. Nothing here signs in or creates a key:
 * this code only describes the commands and passes on what was parsed.
 */
#include "cli/commands/setup.h"

#include "appleconnect/settings.h"
#include "cli/commands/commands.h"
#include "cli/setup/store_clients.h"

namespace quillbank::cli {

namespace {

// Sets help text, examples and environment notes only. The flags named in the text are registered
// in newSetupCommand, so a renamed or removed flag has to be changed in both places.
void describeApple(Command& cmd) {
  cmd.longHelp =
      "Creates an App Store In-App Purchase key for the app and saves it, encrypted, to QuillBank. The key is\n"
      "made through a sign-in to your Apple Account on this computer: the password is used only in the\n"
      "exchange with Apple and never reaches QuillBank. When Apple asks for two-factor verification, enter\n"
      "the code from your trusted device, or request it by SMS with --sms (and --phone-number to pick a\n"
      "trusted number). An account in several Apple teams chooses one with --team-id or at the prompt; the\n"
      "app's bundle ID must exist in that team. The key is created only after you confirm, and downloaded\n"
      "once.\n"
      "\n"
      "To import a key you already have, pass its .p8 file with --key-file and its issuer ID with\n"
      "--issuer-id; the key ID is read from a file named SubscriptionKey_<ID>.p8 or AuthKey_<ID>.p8, or\n"
      "given with --key-id.\n"
      "\n"
      "An app with a managed App Store connection is left unchanged unless --rotate is given; --dry-run\n"
      "shows the plan without signing in or uploading. Scripts can supply the Apple Account through\n"
      "QUILLBANK_APPLE_ID, QUILLBANK_APPLE_PASSWORD and QUILLBANK_APPLE_2FA_CODE, and answer the\n"
      "confirmations with --yes. Store notifications are a separate step.";
  cmd.example =
      "quillbank setup apple --dry-run\n"
      "quillbank setup apple --apple-id you@example.com --team-id 118765432\n"
      "quillbank setup apple --sms --phone-number \"+1 (555) 010-0199\"\n"
      "quillbank setup apple --key-file ./SubscriptionKey_ABCDE12345.p8 \\\n"
      "  --issuer-id 69a6de70-3c1d-47e3-e053-5b8c7c11a4d1";
  // The two URL entries take their names from appleconnect's constants, so a renamed variable
  // changes in the help too. The other names are written out here and must be kept in step by
  // hand.
  cmd.environment = {
      {"QUILLBANK_APPLE_ID", "Apple Account e-mail for setup apple, when --apple-id is not given."},
      {"QUILLBANK_APPLE_PASSWORD", "Apple Account password; never sent, only an SRP proof goes to Apple."},
      {"QUILLBANK_APPLE_2FA_CODE", "Apple two-factor verification code for setup apple."},
      {appleconnect::kAuthURLVariable,
       "Apple sign-in base URL (default https://idmsa.apple.com/appleauth/auth; HTTPS, or HTTP to a loopback IP)."},
      {appleconnect::kASCURLVariable,
       "App Store Connect origin (default https://appstoreconnect.apple.com; HTTPS, or HTTP to a loopback IP)."},
  };
}

// The Google counterpart of describeApple, again text alone. Its prose refers to --oauth-client,
// --cloud-project, --developer-account and --service-account, which the else branch of
// newSetupCommand registers.
void describeGoogle(Command& cmd) {
  cmd.longHelp =
      "Creates a Google Cloud service-account key through which QuillBank reads the app's Google Play\n"
      "purchases, and saves it, encrypted, to QuillBank. You sign in to Google in your browser with a\n"
      "Desktop-app OAuth client (--oauth-client, or QUILLBANK_GOOGLE_CLIENT_ID and\n"
      "QUILLBANK_GOOGLE_CLIENT_SECRET); the sign-in returns to this computer and its token stays in this\n"
      "process. After you confirm, the command enables the IAM and Android Publisher APIs in the Cloud\n"
      "project (--cloud-project), creates or reuses the app's service account, grants it Play Console access\n"
      "to this package only (--developer-account takes the developer ID or a Play Console URL), and creates a\n"
      "key.\n"
      "\n"
      "To import a service-account key you already have, pass its JSON file with --service-account.\n"
      "\n"
      "An app with a managed Google Play connection is left unchanged unless --rotate is given; --dry-run\n"
      "shows the plan without signing in or uploading. Scripts without a browser set\n"
      "QUILLBANK_GOOGLE_ACCESS_TOKEN to an OAuth access token with the cloud-platform and androidpublisher\n"
      "scopes, and answer the confirmation with --yes. Store notifications are a separate step.";
  cmd.example =
      "quillbank setup google --dry-run\n"
      "quillbank setup google --oauth-client ./client_secret.json --cloud-project my-project-123 \\\n"
      "  --developer-account 4975136220145678123\n"
      "quillbank setup google --service-account ./play-service-account.json";
  cmd.environment = {
      {"QUILLBANK_GOOGLE_ACCESS_TOKEN",
       "Google OAuth access token (cloud-platform and androidpublisher scopes) that setup google uses instead of a "
       "browser sign-in."},
      {"QUILLBANK_GOOGLE_CLIENT_ID",
       "Desktop-app OAuth client ID for the browser sign-in when no --oauth-client file is given."},
      {"QUILLBANK_GOOGLE_CLIENT_SECRET", "The secret of that OAuth client."},
      {"QUILLBANK_GOOGLE_API_URL",
       "Replaces the scheme, host and port of every Google endpoint (HTTPS, or HTTP to a literal loopback IP)."},
      {"BROWSER",
       "Program that opens the Google sign-in page (default xdg-open); started without a shell, with the URL as "
       "its only argument."},
  };
}

}  // namespace

// Makes the subcommand for one store. The string "apple" selects the App Store and anything else
// is treated as Google Play, so callers must pass exactly "apple" or "google"; no error is raised
// for another word.
std::unique_ptr<Command> newSetupCommand(const std::string& platform, RunWith<SetupOptions> run) {
  // Each call makes its own record, so the Apple and Google commands never share flag values. The
  // callback keeps it alive after this function returns.
  auto options = std::make_shared<SetupOptions>();
  // Fixed while the command is built, not parsed: the callback later sets only the app ID, and the
  // run function learns from this field which store is meant.
  options->platform = platform;
  std::string display = platform == "apple" ? "App Store" : "Google Play";
  // For "apple" this gives the usage `apple [app-id]` and the summary "Connect App Store".
  auto cmd = std::make_unique<Command>(platform + " [app-id]", "Connect " + display, ArgRule::atMostN(1),
                                       [run, options](const std::vector<std::string>& args) {
                                         // Without an argument the ID is set to empty, which
                                         // leaves finding the app to the run function.
                                         options->appID = args.empty() ? "" : args[0];
                                         run(*options);
                                       });
  // These two flags exist for both stores; the ones below are added for one store only, so `setup
  // google --sms` is not a known flag.
  cmd->addBool(options->dryRun, "dry-run", "Show the plan; do not sign in to a store or create/upload credentials");
  cmd->addBool(options->rotate, "rotate", "Replace an existing app credential (old store keys are retained)");
  if (platform == "apple") {
    describeApple(*cmd);
    // How the flags combine, such as --key-file with --issuer-id, is not checked in this builder;
    // the record goes to the run function as parsed.
    cmd->addString(options->keyFile, "key-file", "Import an existing In-App Purchase .p8 file");
    cmd->addString(options->issuerID, "issuer-id", "Issuer ID, required with --key-file");
    cmd->addString(options->keyID, "key-id", "Key ID (auto-detected from SubscriptionKey_ID.p8)");
    cmd->addString(options->appleID, "apple-id", "Apple account email (or QUILLBANK_APPLE_ID)");
    cmd->addString(options->teamID, "team-id", "App Store Connect provider ID");
    cmd->addBool(options->sms, "sms", "Request Apple two-factor code by SMS");
    cmd->addString(options->phone, "phone-number", "Trusted phone number to use for SMS");
  } else {
    describeGoogle(*cmd);
    // These fields stay empty in the Apple command's record, just as the Apple fields stay empty
    // in this one.
    cmd->addString(options->serviceAccount, "service-account", "Import an existing service-account JSON file");
    cmd->addString(options->cloudProject, "cloud-project", "Google Cloud project ID (not the QuillBank project)");
    cmd->addString(options->developer, "developer-account", "Play Console developer ID or console URL");
    cmd->addString(options->oauthClient, "oauth-client", "Google Desktop app OAuth client JSON for browser sign-in");
  }
  return cmd;
}

std::unique_ptr<Command> setupCommand(Runner& r) {
  auto setup = std::make_unique<Command>("setup", "Create and attach store credentials, or import an existing key");
  setup->longHelp =
      "Connects one app's store to QuillBank: the credential is created on this computer, or imported from\n"
      "a key file you already have, and then saved to QuillBank. Store passwords and Google sign-in tokens\n"
      "never leave this computer. Setup needs the owner or admin role in the project.";
  // Adds `setup apple` and then `setup google`. The callback captures only the runner and not the
  // loop variable, since the store's name is already kept in the options record.
  for (const char* platform : {"apple", "google"}) {
    setup->add(newSetupCommand(platform, [&r](const SetupOptions& options) {
      // The scope and the secret sink are requested inside the callback, so they reflect the flags
      // of the actual run; building the tree for help alone does not ask for them. The runner is
      // held by reference and must still exist at that point.
      runSetup(r.ctx, options, r.console, r.scope(), r.stores, r.secretSink());
    }));
  }
  return setup;
}

}  // namespace quillbank::cli
