#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> revenuecatCommand(Runner& r) {
  struct RevenueCatFlags {
    std::string sourceProject, output;
    std::vector<std::string> sourceApps;
    bool apply = false, activateCurrent = false;
  };
  auto flags = std::make_shared<RevenueCatFlags>();
  auto cmd = std::make_unique<Command>(
      "revenuecat [app-id]", "Read a matching RevenueCat catalog through its V2 API", ArgRule::atMostN(1),
      [&r, flags](const std::vector<std::string>&) { notAvailableYet("migrate revenuecat"); });
  cmd->addString(flags->sourceProject, "source-project", "RevenueCat project ID; distinct from --project");
  cmd->addStringList(flags->sourceApps, "source-app", "Explicit source app IDs if bundle/package matching is ambiguous");
  cmd->addString(flags->output, "output", "Write the portable catalog to a new private JSON file");
  cmd->addBool(flags->apply, "apply", "Apply the reviewed catalog after confirmation");
  cmd->addBool(flags->activateCurrent, "activate-current", "Select the source's current product set after review");
  return cmd;
}

}  // namespace quillbank::cli
