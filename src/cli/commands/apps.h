#pragma once
// `apps list`, `apps use` and `apps create`: each an options record, a builder that parses the
// command line into it and hands it to `run`, and the run function over what it uses.
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct AppsListOptions {};

struct AppsUseOptions {
  std::string appID;  // the argument
};

struct AppsCreateOptions {
  std::string name;         // --name
  std::string bundleID;     // --bundle-id
  std::string packageName;  // --package-name
  std::string keysOut;      // --keys-out
};

std::unique_ptr<Command> newAppsListCommand(RunWith<AppsListOptions> run);
std::unique_ptr<Command> newAppsUseCommand(RunWith<AppsUseOptions> run);
std::unique_ptr<Command> newAppsCreateCommand(RunWith<AppsCreateOptions> run);

void runAppsList(const platform::Context& ctx, Console& console, const service::Scope& scope);
// Makes the app the profile's default app.
void runAppsUse(const platform::Context& ctx, const AppsUseOptions& options, Console& console,
                const service::Scope& scope);
// Creates the app and writes its one-time SDK keys to a new private file; `addSecret` is told of
// the keys the service returns.
void runAppsCreate(const platform::Context& ctx, const AppsCreateOptions& options, Console& console,
                   const service::Scope& scope, const std::function<void(const std::string&)>& addSecret);

}  // namespace quillbank::cli
