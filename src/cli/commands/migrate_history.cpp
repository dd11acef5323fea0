/*
 * Builds the `migrate history` command and prints the catalog imports that the service lists for
 * one app. The action passes the optional app ID to runMigrateHistory, which resolves the app,
 * collects the entries into one JSON array and renders it.
 */
#include "cli/commands/migrate_history.h"

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "service/endpoints.h"

namespace quillbank::cli {

std::unique_ptr<Command> newMigrateHistoryCommand(RunWith<MigrateHistoryOptions> run) {
  auto cmd = std::make_unique<Command>(
      "history [app-id]", "List recent successful catalog imports", ArgRule::atMostN(1),
      [run](const std::vector<std::string>& args) { run({.appID = args.empty() ? "" : args[0]}); });
  cmd->longHelp =
      "Lists the app's recent successful catalog imports, as QuillBank reports them: each with its ID,\n"
      "source, counts of entries created, kept and in conflict, and the time it was applied.";
  cmd->example = "quillbank migrate history\nquillbank migrate history 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --json";
  return cmd;
}

void runMigrateHistory(const platform::Context& ctx, const MigrateHistoryOptions& options, Console& console,
                       const service::Scope& scope) {
  service::App app = service::resolveApp(ctx, scope, options.appID, "", true);
  // Starts as an explicit array, so an app with no imports still renders an empty list. Entries
  // keep the order in which the service returned them.
  platform::Json imports = platform::Json::array();
  for (const auto& entry : service::listCatalogImports(ctx, scope.session.api(), app.id)) imports.push_back(entry);
  console.render(imports);
}

std::unique_ptr<Command> migrateHistoryCommand(Runner& r) {
  return newMigrateHistoryCommand(
      [&r](const auto& options) { runMigrateHistory(r.ctx, options, r.console, r.scope()); });
}

}  // namespace quillbank::cli
