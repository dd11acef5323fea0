#include <unistd.h>

#include "cli/commands/commands.h"
#include "cli/endpoints.h"
#include "cli/project_choice.h"
#include "platform/error.h"
#include "platform/files.h"

namespace quillbank::cli {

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
  selectProject(r, r.ctx, false);
  r.render(Json(listApps(r.ctx, *r.api)));
}

void use(Runner& r, const std::string& appID) { r.render(Json(resolveApp(r, r.ctx, appID, "", false))); }

struct CreateFlags {
  std::string name, bundleID, packageName, keysOut;
};

void create(Runner& r, const CreateFlags& flags) {
  selectProject(r, r.ctx, true);
  std::string name = r.input("App name", flags.name, false);
  if (flags.bundleID.empty() && flags.packageName.empty()) fail("supply --bundle-id or --package-name");
  std::string keysPath = r.input("New file for one-time SDK keys (--keys-out)", flags.keysOut, false);

  KeysFile keys(keysPath);
  CreatedApp created;
  try {
    created = createApp(r.ctx, *r.api, name, flags.bundleID, flags.packageName);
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

  r.profile.app = created.app.id;
  r.save();
  Json result = Json::object();
  result["app"] = created.app;
  result["keysFile"] = keysPath;
  result["next"] = "quillbank setup apple (or google)";
  r.render(result);
}

}  // namespace

std::unique_ptr<Command> appsCommand(Runner& r) {
  auto apps = std::make_unique<Command>("apps", "List, create, and choose an app");
  apps->add(std::make_unique<Command>("list", "List apps in the selected project", ArgRule::noArgs(),
                                      [&r](const std::vector<std::string>&) { list(r); }));
  apps->add(std::make_unique<Command>("use <app-id>", "Save the default app", ArgRule::exactly(1),
                                      [&r](const std::vector<std::string>& args) { use(r, args[0]); }));

  auto flags = std::make_shared<CreateFlags>();
  auto& createCommand = apps->add(std::make_unique<Command>(
      "create", "Create an app; save its one-time SDK keys to a private file", ArgRule::noArgs(),
      [&r, flags](const std::vector<std::string>&) { create(r, *flags); }));
  createCommand.addString(flags->name, "name", "App name");
  createCommand.addString(flags->bundleID, "bundle-id", "Apple bundle ID");
  createCommand.addString(flags->packageName, "package-name", "Google package name");
  createCommand.addString(flags->keysOut, "keys-out", "New private file for one-time SDK keys");
  return apps;
}

}  // namespace quillbank::cli
