#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> appsCommand(Runner& r) {
  auto apps = std::make_unique<Command>("apps", "List, create, and choose an app");
  apps->add(std::make_unique<Command>("list", "List apps in the selected project", ArgRule::noArgs(),
                                      [&r](const std::vector<std::string>&) { notAvailableYet("apps list"); }));
  apps->add(std::make_unique<Command>("use <app-id>", "Save the default app", ArgRule::exactly(1),
                                      [&r](const std::vector<std::string>&) { notAvailableYet("apps use"); }));

  struct CreateFlags {
    std::string name, bundleID, packageName, keysOut;
  };
  auto flags = std::make_shared<CreateFlags>();
  auto& create = apps->add(std::make_unique<Command>(
      "create", "Create an app; save its one-time SDK keys to a private file", ArgRule::noArgs(),
      [&r, flags](const std::vector<std::string>&) { notAvailableYet("apps create"); }));
  create.addString(flags->name, "name", "App name");
  create.addString(flags->bundleID, "bundle-id", "Apple bundle ID");
  create.addString(flags->packageName, "package-name", "Google package name");
  create.addString(flags->keysOut, "keys-out", "New private file for one-time SDK keys");
  return apps;
}

}  // namespace quillbank::cli
