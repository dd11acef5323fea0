#include <unistd.h>

#include "cli/commands/commands.h"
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
  explicit KeysFile(const std::string& path) : path_(path), fd_(platform::createPrivateFile(path)) {
    if (fd_.get() < 0) fail("--keys-out must be a new, writable file; existing files are never replaced");
  }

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

void list(Runner& r) {
  selectProject(r.ctx, r.scope(), false);
  r.console.render(Json(listApps(r.ctx, r.session.api())));
}

void use(Runner& r, const std::string& appID) {
  r.console.render(Json(resolveApp(r.ctx, r.scope(), appID, "", false)));
}

struct CreateFlags {
  std::string name, bundleID, packageName, keysOut;
};

void create(Runner& r, const CreateFlags& flags) {
  selectProject(r.ctx, r.scope(), true);
  std::string name = r.console.input("App name", flags.name, false);
  if (flags.bundleID.empty() && flags.packageName.empty()) fail("supply --bundle-id or --package-name");
  std::string keysPath = r.console.input("New file for one-time SDK keys (--keys-out)", flags.keysOut, false);

  KeysFile keys(keysPath);
  CreatedApp created;
  try {
    created = createApp(r.ctx, r.session.api(), name, flags.bundleID, flags.packageName);
  } catch (...) {
    keys.discard();
    throw;
  }
  r.addSecret(created.secretKey);
  r.addSecret(created.publishableKey);
  if (!keys.write(platform::encodeJSON(Json(created)) + "\n")) {
    fail("app was created but its keys could not be saved; rotate the SDK keys in App settings");
  }
  if (!keys.sync()) fail("app was created but the keys file could not be synced; check it before closing the terminal");

  r.session.profile().app = created.app.id;
  r.session.save();
  Json result = Json::object();
  result["app"] = created.app;
  result["keysFile"] = keysPath;
  result["next"] = "quillbank setup apple (or google)";
  r.console.render(result);
}

}  // namespace

std::unique_ptr<Command> appsCommand(Runner& r) {
  auto apps = std::make_unique<Command>("apps", "List, create, and choose an app");
  apps->longHelp =
      apps->shortHelp() + "\n\n" +
      "An app is one product of the selected project, known to the stores by its Apple bundle ID, its Google\n"
      "package name, or both. Commands that work on an app take it from their app-id argument, else from the\n"
      "profile's default app, else from a choice at the terminal, and save it as the new default.";

  auto& listCommand =
      apps->add(std::make_unique<Command>("list", "List apps in the selected project", ArgRule::noArgs(),
                                          [&r](const std::vector<std::string>&) { list(r); }));
  listCommand.longHelp = "Lists the apps of the selected project with their Apple bundle IDs and Google package names.";
  listCommand.example =
      "quillbank apps list\nquillbank --project 3f6c2a9e-1b7d-4c55-9a0e-2d8f4b6e7c10 apps list --json";

  auto& useCommand =
      apps->add(std::make_unique<Command>("use <app-id>", "Save the default app", ArgRule::exactly(1),
                                          [&r](const std::vector<std::string>& args) { use(r, args[0]); }));
  useCommand.longHelp =
      "Saves the app as the profile's default app, which later commands use when they are given no app-id,\n"
      "and prints it.";
  useCommand.example = "quillbank apps use 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f";

  auto flags = std::make_shared<CreateFlags>();
  auto& createCommand = apps->add(std::make_unique<Command>(
      "create", "Create an app; save its one-time SDK keys to a private file", ArgRule::noArgs(),
      [&r, flags](const std::vector<std::string>&) { create(r, *flags); }));
  createCommand.longHelp =
      "Creates an app in the selected project (owner or admin only) with an Apple bundle ID, a Google package\n"
      "name, or both, and makes it the default app. QuillBank returns the app's SDK keys only this once: they\n"
      "are written to the file named by --keys-out, which must not exist yet and is created readable by you\n"
      "alone, and they are never printed. Keep that file safe, or move the keys to your secret store.";
  createCommand.example =
      "quillbank apps create --name Acme --bundle-id com.acme.app --package-name com.acme.app \\\n"
      "  --keys-out ./acme-sdk-keys.json";
  createCommand.addString(flags->name, "name", "App name");
  createCommand.addString(flags->bundleID, "bundle-id", "Apple bundle ID");
  createCommand.addString(flags->packageName, "package-name", "Google package name");
  createCommand.addString(flags->keysOut, "keys-out", "New private file for one-time SDK keys");
  return apps;
}

}  // namespace quillbank::cli
