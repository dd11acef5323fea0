// `migrate revenuecat`: reads a RevenueCat project's catalog through its V2 API and hands it to
// the shared preview-and-apply import. The RevenueCat key stays on this computer.
#include <chrono>
#include <cstdlib>

#include "catalogimport/records.h"
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/json.h"
#include "revenuecat/client.h"
#include "revenuecat/export.h"
#include "revenuecat/origin.h"
#include "service/project_choice.h"

namespace quillbank::cli {

using service::App;
using service::resolveApp;

namespace {

struct RevenueCatFlags {
  std::string sourceProject, output;
  std::vector<std::string> sourceApps;
  bool apply = false, activateCurrent = false;
};

constexpr auto kMigrationDeadline = std::chrono::minutes(10);
constexpr auto kRequestTimeout = std::chrono::seconds(30);

using platform::environment;

std::string chooseSourceProject(Runner& r, revenuecat::Client& client, const platform::Context& ctx) {
  std::vector<std::string> labels, ids;
  for (const auto& project : client.projects(ctx)) {
    labels.push_back(project.name);
    ids.push_back(project.id);
  }
  try {
    return r.console.choose("RevenueCat project", labels, ids);
  } catch (const platform::Error&) {
    platform::fail("select the RevenueCat project with --source-project, or use an interactive terminal");
  }
}

// Creates the output file new and private; it is never written over an existing file.
void writeOutput(const std::string& path, const std::string& data) {
  try {
    platform::writeNewPrivateFile(path, data);
  } catch (const platform::Error& e) {
    // Only a file that could not be created gets this advice; write and sync failures pass through.
    if (e.is(platform::ErrorKind::notCreated)) {
      platform::fail("output must be a new, writable file; existing files are never replaced");
    }
    throw;
  }
}

void migrateRevenueCat(Runner& r, const RevenueCatFlags& flags, const std::vector<std::string>& args) {
  App app = resolveApp(r.ctx, r.scope(), args.empty() ? "" : args[0], "", true);
  std::string key = r.console.input("RevenueCat V2 secret API key", environment("QUILLBANK_REVENUECAT_API_KEY"), true);

  // Everything from here on, the import's preview, confirmation and apply included, shares one deadline.
  platform::Context ctx = r.ctx.withTimeout(kMigrationDeadline);
  revenuecat::Client client(key, revenuecat::apiOrigin(environment(revenuecat::kOriginVariable)),
                            revenuecat::httpTransport());
  client.timeout = kRequestTimeout;
  client.notify = [&r](const std::string& line) { r.console.note("%s", line); };

  std::string project = flags.sourceProject;
  if (project.empty()) project = chooseSourceProject(r, client, ctx);

  r.console.note("Reading RevenueCat catalog. The source API key stays on this computer.");
  catalogimport::Catalog catalog =
      revenuecat::exportCatalog(client, ctx, project, app.appleBundleID, app.googlePackageName, flags.sourceApps);
  std::string json = platform::encodeJSON(platform::Json(catalog), {.indent = true, .escapeLineSeparators = true});

  if (!flags.output.empty()) {
    writeOutput(flags.output, json + "\n");
    r.console.note("Saved catalog to %s (no source API key included).", flags.output);
  }
  importCatalog(r, ctx, "json", json, flags.activateCurrent, flags.apply, app);
}

}  // namespace

std::unique_ptr<Command> migrateRevenuecatCommand(Runner& r) {
  auto flags = std::make_shared<RevenueCatFlags>();
  auto cmd = std::make_unique<Command>(
      "revenuecat [app-id]", "Read a matching RevenueCat catalog through its V2 API", ArgRule::atMostN(1),
      [&r, flags](const std::vector<std::string>& args) { migrateRevenueCat(r, *flags, args); });
  cmd->longHelp =
      "Reads a RevenueCat project's catalog through RevenueCat's V2 API, turns it into a portable catalog\n"
      "for the app (products; entitlements as access levels with their mappings; offerings as product sets\n"
      "with their packages) and previews importing it; with --apply the additions are confirmed and applied.\n"
      "Only the RevenueCat apps whose bundle ID or package name matches this app's are read, one per store;\n"
      "name them with --source-app when several match. The project comes from --source-project or a choice\n"
      "at the terminal. Customers, receipts and paywall designs are not imported.\n"
      "\n"
      "The RevenueCat V2 secret API key comes from QUILLBANK_REVENUECAT_API_KEY or a hidden prompt; it is\n"
      "used only on this computer, never sent to QuillBank and never saved. --output also writes the catalog\n"
      "to a new private JSON file, which quillbank migrate file can import later. The whole run is limited\n"
      "to 10 minutes.";
  cmd->example =
      "quillbank migrate revenuecat --source-project proj1a2b3c4d\n"
      "quillbank migrate revenuecat --source-project proj1a2b3c4d --output ./revenuecat-catalog.json --apply";
  cmd->environment = {
      {"QUILLBANK_REVENUECAT_API_KEY",
       "RevenueCat V2 secret API key for migrate revenuecat; asked for without echo when not set."},
      {revenuecat::kOriginVariable, "RevenueCat origin (default https://api.revenuecat.com)."},
  };
  cmd->addString(flags->sourceProject, "source-project", "RevenueCat project ID; distinct from --project");
  cmd->addStringList(flags->sourceApps, "source-app",
                     "Explicit source app IDs if bundle/package matching is ambiguous");
  cmd->addString(flags->output, "output", "Write the portable catalog to a new private JSON file");
  cmd->addBool(flags->apply, "apply", "Apply the reviewed catalog after confirmation");
  cmd->addBool(flags->activateCurrent, "activate-current", "Select the source's current product set after review");
  return cmd;
}

}  // namespace quillbank::cli
