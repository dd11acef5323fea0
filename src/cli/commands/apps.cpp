/*
 * Lets a user list the apps of the selected project, save a default app and create a new one. The
 * builders hold the argument rules and help text and pass parsed options to a callback;
 * appsCommand binds those callbacks to the run functions with the runner's context, console and
 * scope. Creation is the order-sensitive path: the keys file has to exist before the service is
 * asked for the app, the keys are written and synced next, and the profile changes last.
 */
#include "cli/commands/apps.h"

#include <unistd.h>

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "platform/error.h"
#include "platform/files.h"
#include "service/endpoints.h"
#include "service/project_choice.h"

namespace quillbank::cli {

using service::createApp;
using service::CreatedApp;
using service::listApps;
using service::resolveApp;
using service::selectProject;

using platform::fail;
using platform::Json;

namespace {

// This class is the one-time SDK keys file: created new and private before the app exists, removed
// again if the app is never created, closed on every way out.
class KeysFile {
 public:
  // Creates the file at once, so a path that is taken or not writable fails here, while there is
  // still no app whose keys could be lost.
  explicit KeysFile(const std::string& path) : path_(path), fd_(platform::createPrivateFile(path)) {
    if (fd_.get() < 0) fail("--keys-out must be a new, writable file; existing files are never replaced");
  }

  // Closes the descriptor and then removes the file by its path; nothing can be written through
  // this object afterwards.
  void discard() {
    fd_.close();
    ::unlink(path_.c_str());
  }
  bool write(const std::string& data) { return platform::writeFully(fd_.get(), data); }
  bool sync() { return ::fsync(fd_.get()) == 0; }

 private:
  std::string path_;
  platform::FileDescriptor fd_;
};

}  // namespace

std::unique_ptr<Command> newAppsListCommand(RunWith<AppsListOptions> run) {
  auto cmd = std::make_unique<Command>("list", "List apps in the selected project", ArgRule::noArgs(),
                                       [run](const std::vector<std::string>&) { run({}); });
  cmd->longHelp = "Lists the apps of the selected project with their Apple bundle IDs and Google package names.";
  cmd->example = "quillbank apps list\nquillbank --project 3f6c2a9e-1b7d-4c55-9a0e-2d8f4b6e7c10 apps list --json";
  return cmd;
}

std::unique_ptr<Command> newAppsUseCommand(RunWith<AppsUseOptions> run) {
  auto cmd = std::make_unique<Command>("use <app-id>", "Save the default app", ArgRule::exactly(1),
                                       [run](const std::vector<std::string>& args) { run({.appID = args[0]}); });
  cmd->longHelp =
      "Saves the app as the profile's default app, which later commands use when they are given no app-id,\n"
      "and prints it.";
  cmd->example = "quillbank apps use 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f";
  return cmd;
}

std::unique_ptr<Command> newAppsCreateCommand(RunWith<AppsCreateOptions> run) {
  // The options record is shared: the flags registered below fill its strings during parsing, and
  // the action's copy of the pointer keeps it alive until the command runs.
  auto options = std::make_shared<AppsCreateOptions>();
  auto cmd =
      std::make_unique<Command>("create", "Create an app; save its one-time SDK keys to a private file",
                                ArgRule::noArgs(), [run, options](const std::vector<std::string>&) { run(*options); });
  cmd->longHelp =
      "Creates an app in the selected project (owner or admin only) with an Apple bundle ID, a Google package\n"
      "name, or both, and makes it the default app. QuillBank returns the app's SDK keys only this once: they\n"
      "are written to the file named by --keys-out, which must not exist yet and is created readable by you\n"
      "alone, and they are never printed. Keep that file safe, or move the keys to your secret store.";
  cmd->example =
      "quillbank apps create --name Acme --bundle-id com.acme.app --package-name com.acme.app \\\n"
      "  --keys-out ./acme-sdk-keys.json";
  cmd->addString(options->name, "name", "App name");
  cmd->addString(options->bundleID, "bundle-id", "Apple bundle ID");
  cmd->addString(options->packageName, "package-name", "Google package name");
  cmd->addString(options->keysOut, "keys-out", "New private file for one-time SDK keys");
  return cmd;
}

void runAppsList(const platform::Context& ctx, Console& console, const service::Scope& scope) {
  selectProject(ctx, scope, false);
  console.render(Json(listApps(ctx, scope.session.api())));
}

void runAppsUse(const platform::Context& ctx, const AppsUseOptions& options, Console& console,
                const service::Scope& scope) {
  console.render(Json(resolveApp(ctx, scope, options.appID, "", false)));
}

void runAppsCreate(const platform::Context& ctx, const AppsCreateOptions& options, Console& console,
                   const service::Scope& scope, const std::function<void(const std::string&)>& addSecret) {
  selectProject(ctx, scope, true);
  std::string name = console.input("App name", options.name, false);
  // One of the two IDs is enough. The check comes before the keys file is created, so this failure
  // leaves nothing to remove.
  if (options.bundleID.empty() && options.packageName.empty()) fail("supply --bundle-id or --package-name");
  std::string keysPath = console.input("New file for one-time SDK keys (--keys-out)", options.keysOut, false);

  KeysFile keys(keysPath);
  CreatedApp created;
  // No keys came back when this throws, so the empty file goes too and the same path can be used
  // for the next try. The rethrow passes the original error on unchanged.
  try {
    created = createApp(ctx, scope.session.api(), name, options.bundleID, options.packageName);
  } catch (...) {
    keys.discard();
    throw;
  }
  addSecret(created.secretKey);
  addSecret(created.publishableKey);
  // From here on the app exists, so a failed write or sync keeps the file and tells the user how
  // to recover. Both failures leave before the profile is touched, so the new app is not made the
  // default.
  if (!keys.write(platform::encodeJSON(Json(created)) + "\n")) {
    fail("app was created but its keys could not be saved; rotate the SDK keys in App settings");
  }
  if (!keys.sync()) fail("app was created but the keys file could not be synced; check it before closing the terminal");

  scope.session.profile().app = created.app.id;
  scope.session.save();
  // The result carries the app record and the path of the keys file; neither of the two keys is
  // added to it.
  Json result = Json::object();
  result["app"] = created.app;
  result["keysFile"] = keysPath;
  result["next"] = "quillbank setup apple (or google)";
  console.render(result);
}

std::unique_ptr<Command> appsCommand(Runner& r) {
  auto apps = std::make_unique<Command>("apps", "List, create, and choose an app");
  apps->longHelp =
      "An app is one product of the selected project, known to the stores by its Apple bundle ID, its Google\n"
      "package name, or both. Commands that work on an app take it from their app-id argument, else from the\n"
      "profile's default app, else from a choice at the terminal, and save it as the new default.";
  // The callbacks hold the runner by reference, so it must outlive the command tree. r.scope() is
  // called when a command runs, not while the tree is built.
  apps->add(newAppsListCommand([&r](const auto&) { runAppsList(r.ctx, r.console, r.scope()); }));
  apps->add(newAppsUseCommand([&r](const auto& options) { runAppsUse(r.ctx, options, r.console, r.scope()); }));
  apps->add(newAppsCreateCommand(
      [&r](const auto& options) { runAppsCreate(r.ctx, options, r.console, r.scope(), r.secretSink()); }));
  return apps;
}

}  // namespace quillbank::cli
