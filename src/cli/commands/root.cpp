/*
 * Assembles the whole command tree under `quillbank`. The persistent flags are bound to fields of
 * the runner, and the command groups receive that same runner, so a flag parsed at the top reaches
 * whichever subcommand runs. The runner must therefore outlive the returned tree.
 */
#include "cli/commands/commands.h"
#include "cli/standard_commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> rootCommand(Runner& r, const std::string& version) {
  auto root = std::make_unique<Command>("quillbank", "Connect stores and migrate subscription data from your terminal");
  root->summaryInDescription = false;  // its long help is the whole description
  root->longHelp =
      "QuillBank CLI\n\n"
      "Sign in once, choose an app, and let setup create its store credentials.\n"
      "The default profile uses staging. Store passwords and Google OAuth tokens stay on this computer.";
  root->example =
      "quillbank auth login\n"
      "quillbank apps create --name Acme --bundle-id com.acme.app --keys-out ./acme-sdk-keys.json\n"
      "quillbank setup apple\n"
      "quillbank migrate file catalog.csv --apply";
  // General variables only; those that serve a single command, such as the RevenueCat key or the
  // Apple password, are described on that command.
  root->environment = {
      {"QUILLBANK_CONFIG_DIR", "Where profiles live (default: $XDG_CONFIG_HOME/quillbank, or ~/.config/quillbank)."},
      {"XDG_CONFIG_HOME", "Base of the default configuration directory (default: ~/.config)."},
      {"QUILLBANK_DEBUG",
       "QUILLBANK_DEBUG=api writes every HTTP exchange to standard error with secrets redacted; any other non-empty "
       "value except 0 and false writes only the request and status lines with their times."},
      {"CURL_CA_BUNDLE", "File of certificate authorities to trust instead of the system's (for a private CA)."},
      {"SSL_CERT_FILE", "The same as CURL_CA_BUNDLE, read when that is not set."},
      {"SSL_CERT_DIR", "Directory of further certificate authorities to trust."},
  };
  root->version = version;
  // These flags write straight into the runner. Subcommands must read the fields when they run,
  // not while the tree is being built, when parsing has not happened yet.
  root->addPersistentString(r.profileName, "profile", "Separate saved sign-in (default: staging)");
  root->addPersistentString(r.apiURL, "api-url", "QuillBank HTTPS origin, bound to this profile at sign-in");
  root->addPersistentString(r.projectID, "project", "QuillBank project ID");
  root->addPersistentBool(r.json, "json", "Machine-readable output; never prompt");
  root->addPersistentBool(r.noInput, "no-input", "Never prompt; fail if required input is missing");
  // The only persistent flag here with a short form, -y.
  root->addPersistentBool(r.yes, "yes", "Apply the displayed plan without a confirmation prompt", 'y');
  root->add(authCommand(r));
  root->add(projectsCommand(r));
  root->add(appsCommand(r));
  root->add(setupCommand(r));
  root->add(storesCommand(r));
  root->add(migrateCommand(r));
  // Called last, when the root already carries its own flags and groups; output from these
  // commands goes to the console's stream.
  addStandardCommands(*root, r.console.out);
  return root;
}

}  // namespace quillbank::cli
