#include "cli/commands/commands.h"
#include "cli/standard_commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> rootCommand(Runner& r, const std::string& version) {
  auto root = std::make_unique<Command>("quillbank", "Connect stores and migrate subscription data from your terminal");
  root->longHelp =
      "QuillBank CLI\n\n"
      "Sign in once, choose an app, and let setup create its store credentials.\n"
      "The default profile uses staging. Store passwords and Google OAuth tokens stay on this computer.";
  root->version = version;
  root->addPersistentString(r.profileName, "profile", "Separate saved sign-in (default: staging)");
  root->addPersistentString(r.apiURL, "api-url", "QuillBank HTTPS origin, bound to this profile at sign-in");
  root->addPersistentString(r.projectID, "project", "QuillBank project ID");
  root->addPersistentBool(r.json, "json", "Machine-readable output; never prompt");
  root->addPersistentBool(r.noInput, "no-input", "Never prompt; fail if required input is missing");
  root->addPersistentBool(r.yes, "yes", "Apply the displayed plan without a confirmation prompt", 'y');
  root->add(authCommand(r));
  root->add(projectsCommand(r));
  root->add(appsCommand(r));
  root->add(setupCommand(r));
  root->add(storesCommand(r));
  root->add(migrateCommand(r));
  addStandardCommands(*root, r.out);
  return root;
}

}  // namespace quillbank::cli
