#pragma once
// `migrate revenuecat`: reads a RevenueCat project's catalog through its V2 API and hands it to the
// shared preview-and-apply import. The RevenueCat key stays on this computer.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct MigrateRevenueCatOptions {
  std::string appID;                    // the optional argument
  std::string sourceProject;            // --source-project
  std::vector<std::string> sourceApps;  // --source-app
  std::string output;                   // --output
  bool apply = false;                   // --apply
  bool activateCurrent = false;         // --activate-current
};

// The RevenueCat settings as the environment gives them, unchecked; either may be empty. The run
// checks them in its order: the key (else a hidden prompt) before the origin.
struct RevenueCatSettings {
  std::string apiKey;  // QUILLBANK_REVENUECAT_API_KEY
  std::string origin;  // QUILLBANK_REVENUECAT_API_URL; empty for RevenueCat's own
};

RevenueCatSettings revenueCatSettingsFromEnvironment();

std::unique_ptr<Command> newMigrateRevenueCatCommand(RunWith<MigrateRevenueCatOptions> run);

// Resolves the app, takes the key, reads the matching catalog (the whole run, import included,
// within 10 minutes), writes it to --output when given and hands it to the shared catalog import.
void runMigrateRevenueCat(const platform::Context& ctx, const MigrateRevenueCatOptions& options,
                          const RevenueCatSettings& settings, Console& console, const service::Scope& scope);

}  // namespace quillbank::cli
