#include "cli/commands/commands.h"
#include "cli/setup/setup_flow.h"
#include "cli/setup/setup_options.h"

namespace quillbank::cli {

std::unique_ptr<Command> setupCommand(Runner& r) {
  auto setup = std::make_unique<Command>("setup", "Create and attach store credentials, or import an existing key");
  struct Platform {
    const char* word;
    const char* display;
  };
  for (Platform platform : {Platform{"apple", "App Store"}, Platform{"google", "Google Play"}}) {
    auto options = std::make_shared<SetupOptions>();
    options->platform = platform.word;
    auto& cmd = setup->add(std::make_unique<Command>(
        options->platform + " [app-id]", std::string("Connect ") + platform.display, ArgRule::atMostN(1),
        [&r, options](const std::vector<std::string>& args) { runSetup(r, args.empty() ? "" : args[0], *options); }));
    cmd.addBool(options->dryRun, "dry-run", "Show the plan; do not sign in to a store or create/upload credentials");
    cmd.addBool(options->rotate, "rotate", "Replace an existing app credential (old store keys are retained)");
    if (options->platform == "apple") {
      cmd.addString(options->keyFile, "key-file", "Import an existing In-App Purchase .p8 file");
      cmd.addString(options->issuerID, "issuer-id", "Issuer ID, required with --key-file");
      cmd.addString(options->keyID, "key-id", "Key ID (auto-detected from SubscriptionKey_ID.p8)");
      cmd.addString(options->appleID, "apple-id", "Apple account email (or QUILLBANK_APPLE_ID)");
      cmd.addString(options->teamID, "team-id", "App Store Connect provider ID");
      cmd.addBool(options->sms, "sms", "Request Apple two-factor code by SMS");
      cmd.addString(options->phone, "phone-number", "Trusted phone number to use for SMS");
    } else {
      cmd.addString(options->serviceAccount, "service-account", "Import an existing service-account JSON file");
      cmd.addString(options->cloudProject, "cloud-project", "Google Cloud project ID (not the QuillBank project)");
      cmd.addString(options->developer, "developer-account", "Play Console developer ID or console URL");
      cmd.addString(options->oauthClient, "oauth-client", "Google Desktop app OAuth client JSON for browser sign-in");
    }
  }
  return setup;
}

}  // namespace quillbank::cli
