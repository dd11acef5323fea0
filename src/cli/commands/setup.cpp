#include "cli/commands/commands.h"

namespace quillbank::cli {

namespace {
struct SetupFlags {
  bool dryRun = false, rotate = false;
  // apple
  std::string keyFile, issuerID, keyID, appleID, teamID, phoneNumber;
  bool sms = false;
  // google
  std::string serviceAccount, cloudProject, developerAccount, oauthClient;
};
}  // namespace

std::unique_ptr<Command> setupCommand(Runner& r) {
  auto setup = std::make_unique<Command>("setup", "Create and attach store credentials, or import an existing key");
  struct Platform {
    const char* word;
    const char* display;
  };
  for (Platform platform : {Platform{"apple", "App Store"}, Platform{"google", "Google Play"}}) {
    auto flags = std::make_shared<SetupFlags>();
    std::string word = platform.word;
    auto& cmd = setup->add(std::make_unique<Command>(
        word + " [app-id]", std::string("Connect ") + platform.display, ArgRule::atMostN(1),
        [&r, flags, word](const std::vector<std::string>&) { notAvailableYet("setup " + word); }));
    cmd.addBool(flags->dryRun, "dry-run", "Show the plan; do not sign in to a store or create/upload credentials");
    cmd.addBool(flags->rotate, "rotate", "Replace an existing app credential (old store keys are retained)");
    if (word == "apple") {
      cmd.addString(flags->keyFile, "key-file", "Import an existing In-App Purchase .p8 file");
      cmd.addString(flags->issuerID, "issuer-id", "Issuer ID, required with --key-file");
      cmd.addString(flags->keyID, "key-id", "Key ID (auto-detected from SubscriptionKey_ID.p8)");
      cmd.addString(flags->appleID, "apple-id", "Apple account email (or QUILLBANK_APPLE_ID)");
      cmd.addString(flags->teamID, "team-id", "App Store Connect provider ID");
      cmd.addBool(flags->sms, "sms", "Request Apple two-factor code by SMS");
      cmd.addString(flags->phoneNumber, "phone-number", "Trusted phone number to use for SMS");
    } else {
      cmd.addString(flags->serviceAccount, "service-account", "Import an existing service-account JSON file");
      cmd.addString(flags->cloudProject, "cloud-project", "Google Cloud project ID (not the QuillBank project)");
      cmd.addString(flags->developerAccount, "developer-account", "Play Console developer ID or console URL");
      cmd.addString(flags->oauthClient, "oauth-client", "Google Desktop app OAuth client JSON for browser sign-in");
    }
  }
  return setup;
}

}  // namespace quillbank::cli
