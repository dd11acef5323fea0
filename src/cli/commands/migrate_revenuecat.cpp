/*
 * Builds the `migrate revenuecat` command and runs it. The parsed options and the settings from
 * the environment meet in one run function, which resolves the app, takes the key, exports the
 * source catalog and passes it as JSON to the shared import. The app has to come first, because
 * its bundle ID and package name decide which source apps are read. The output file is written
 * before the import begins, so it stays on disk even when the import then fails.
 */
#include "cli/commands/migrate_revenuecat.h"

#include <chrono>

#include "catalogimport/records.h"
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "cli/runner.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "revenuecat/client.h"
#include "revenuecat/export.h"
#include "revenuecat/origin.h"

namespace quillbank::cli {

namespace {

constexpr const char* kKeyVariable = "QUILLBANK_REVENUECAT_API_KEY";
// Spans the project choice, the export, the output file and the import together. Resolving the app
// and asking for the key happen before this clock starts.
constexpr auto kMigrationDeadline = std::chrono::minutes(10);
// Set as the client's own timeout, next to the run's deadline, which travels in the context. At 30
// seconds each, 20 requests that ran to their limit would use up the 10 minutes.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Labels and IDs are filled in the same order, so an entry's position ties the name shown to the
// ID that belongs to it. The listing stays outside the try block: a failed request keeps its own
// message, and only an error from the choice itself is turned into advice.
std::string chooseSourceProject(const platform::Context& ctx, revenuecat::Client& client, Console& console) {
  std::vector<std::string> labels, ids;
  for (const auto& project : client.projects(ctx)) {
    labels.push_back(project.name);
    ids.push_back(project.id);
  }
  try {
    return console.choose("RevenueCat project", labels, ids);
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
    // A bare throw passes on the original exception, with its kind and message unchanged.
    throw;
  }
}

}  // namespace

// The key comes back in an ordinary string, so the caller has to wipe it after use.
RevenueCatSettings revenueCatSettingsFromEnvironment() {
  return {.apiKey = platform::environment(kKeyVariable), .origin = platform::environment(revenuecat::kOriginVariable)};
}

std::unique_ptr<Command> newMigrateRevenueCatCommand(RunWith<MigrateRevenueCatOptions> run) {
  // The flags write into this record during parsing and the callback reads it afterwards. Shared
  // ownership keeps the record alive after this builder has returned.
  auto options = std::make_shared<MigrateRevenueCatOptions>();
  auto cmd = std::make_unique<Command>("revenuecat [app-id]", "Read a matching RevenueCat catalog through its V2 API",
                                       ArgRule::atMostN(1), [run, options](const std::vector<std::string>& args) {
                                         options->appID = args.empty() ? "" : args[0];
                                         run(*options);
                                       });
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
      {kKeyVariable, "RevenueCat V2 secret API key for migrate revenuecat; asked for without echo when not set."},
      {revenuecat::kOriginVariable, "RevenueCat origin (default https://api.revenuecat.com)."},
  };
  cmd->addString(options->sourceProject, "source-project", "RevenueCat project ID; distinct from --project");
  cmd->addStringList(options->sourceApps, "source-app",
                     "Explicit source app IDs if bundle/package matching is ambiguous");
  cmd->addString(options->output, "output", "Write the portable catalog to a new private JSON file");
  cmd->addBool(options->apply, "apply", "Apply the reviewed catalog after confirmation");
  cmd->addBool(options->activateCurrent, "activate-current", "Select the source's current product set after review");
  return cmd;
}

void runMigrateRevenueCat(const platform::Context& ctx, const MigrateRevenueCatOptions& options,
                          const RevenueCatSettings& settings, Console& console, const service::Scope& scope) {
  // No single store is named here, unlike in `migrate store`, since the export below takes both
  // the Apple bundle ID and the Google package name.
  service::App app = service::resolveApp(ctx, scope, options.appID, "", true);
  // A key from the environment is handed in as the given value; the final true asks for hidden
  // input, where a project name is asked for with false.
  std::string key = console.input("RevenueCat V2 secret API key", settings.apiKey, true);
  platform::WipeOnExit wipeKey(key);  // the client keeps its own copy

  // Everything from here on, the import's preview, confirmation and apply included, shares one deadline.
  platform::Context limited = ctx.withTimeout(kMigrationDeadline);
  revenuecat::Client client(key, revenuecat::apiOrigin(settings.origin), revenuecat::httpTransport());
  client.timeout = kRequestTimeout;
  // The line is passed as an argument to a fixed "%s", so a percent sign inside it is not read as
  // a format.
  client.notify = [&console](const std::string& line) { console.note("%s", line); };

  std::string project = options.sourceProject;
  // The listing runs under the limited context, and time spent at the prompt counts against the 10
  // minutes.
  if (project.empty()) project = chooseSourceProject(limited, client, console);

  console.note("Reading RevenueCat catalog. The source API key stays on this computer.");
  catalogimport::Catalog catalog =
      revenuecat::exportCatalog(client, limited, project, app.appleBundleID, app.googlePackageName, options.sourceApps);
  // Encoded once, so the saved file and the import work from the same text; the file only gains a
  // final newline.
  std::string json = platform::encodeJSON(platform::Json(catalog), {.indent = true, .escapeLineSeparators = true});

  // Saving does not depend on --apply: a preview can write the file too. If writing fails, the
  // exception ends the run before the import.
  if (!options.output.empty()) {
    writeOutput(options.output, json + "\n");
    console.note("Saved catalog to %s (no source API key included).", options.output);
  }
  importCatalog(limited,
                {.format = "json", .content = json, .activateCurrent = options.activateCurrent, .apply = options.apply},
                app, console, scope.session.api());
}

std::unique_ptr<Command> migrateRevenuecatCommand(Runner& r) {
  return newMigrateRevenueCatCommand([&r](const auto& options) {
    RevenueCatSettings settings = revenueCatSettingsFromEnvironment();
    // The run makes its own copy of the key and wipes that one itself, so this string needs a
    // separate guard. It also takes effect when the run throws.
    platform::WipeOnExit wipeKey(settings.apiKey);
    runMigrateRevenueCat(r.ctx, options, settings, r.console, r.scope());
  });
}

}  // namespace quillbank::cli
