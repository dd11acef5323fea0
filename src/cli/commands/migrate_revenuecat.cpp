// `migrate revenuecat`: reads a RevenueCat project's catalog through its V2 API and hands it to
// the shared preview-and-apply import. The RevenueCat key stays on this computer.
#include <chrono>
#include <cstdlib>

#include "catalogimport/records.h"
#include "cli/commands/commands.h"
#include "cli/import_catalog.h"
#include "cli/project_choice.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/json.h"
#include "revenuecat/client.h"
#include "revenuecat/export.h"
#include "revenuecat/origin.h"

namespace quillbank::cli {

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
    return r.choose("RevenueCat project", labels, ids);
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
  App app = resolveApp(r, r.ctx, args.empty() ? "" : args[0], "", true);
  std::string key = r.input("RevenueCat V2 secret API key", environment("QUILLBANK_REVENUECAT_API_KEY"), true);

  // Everything from here on, the import's preview, confirmation and apply included, shares one deadline.
  platform::Context ctx = r.ctx.withTimeout(kMigrationDeadline);
  revenuecat::Client client(key, revenuecat::apiOrigin(environment(revenuecat::kOriginVariable)),
                            revenuecat::httpTransport());
  client.timeout = kRequestTimeout;
  client.notify = [&r](const std::string& line) { r.note("%s", line); };

  std::string project = flags.sourceProject;
  if (project.empty()) project = chooseSourceProject(r, client, ctx);

  r.note("Reading RevenueCat catalog. The source API key stays on this computer.");
  catalogimport::Catalog catalog =
      revenuecat::exportCatalog(client, ctx, project, app.appleBundleID, app.googlePackageName, flags.sourceApps);
  std::string json = platform::encodeJSON(platform::Json(catalog), {.indent = true, .escapeLineSeparators = true});

  if (!flags.output.empty()) {
    writeOutput(flags.output, json + "\n");
    r.note("Saved catalog to %s (no source API key included).", flags.output);
  }
  importCatalog(r, ctx, "json", json, flags.activateCurrent, flags.apply, app);
}

}  // namespace

std::unique_ptr<Command> migrateRevenuecatCommand(Runner& r) {
  auto flags = std::make_shared<RevenueCatFlags>();
  auto cmd = std::make_unique<Command>(
      "revenuecat [app-id]", "Read a matching RevenueCat catalog through its V2 API", ArgRule::atMostN(1),
      [&r, flags](const std::vector<std::string>& args) { migrateRevenueCat(r, *flags, args); });
  cmd->addString(flags->sourceProject, "source-project", "RevenueCat project ID; distinct from --project");
  cmd->addStringList(flags->sourceApps, "source-app",
                     "Explicit source app IDs if bundle/package matching is ambiguous");
  cmd->addString(flags->output, "output", "Write the portable catalog to a new private JSON file");
  cmd->addBool(flags->apply, "apply", "Apply the reviewed catalog after confirmation");
  cmd->addBool(flags->activateCurrent, "activate-current", "Select the source's current product set after review");
  return cmd;
}

}  // namespace quillbank::cli
