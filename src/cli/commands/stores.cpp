/*
 * Builds the `stores` command group with its `status` subcommand and carries out the listing. The
 * builder knows nothing of the session: it turns the arguments into an options record and passes
 * that to a callback. The callback made in storesCommand adds the runner's context, console and
 * scope.
 */
#include "cli/commands/stores.h"

#include "cli/commands/commands.h"
#include "cli/runner.h"
#include "service/endpoints.h"

namespace quillbank::cli {

using service::App;
using service::listStoreConnections;
using service::resolveApp;

std::unique_ptr<Command> newStoresStatusCommand(RunWith<StoresStatusOptions> run) {
  auto cmd = std::make_unique<Command>(
      "status [app-id]", "Show masked connection metadata for an app", ArgRule::atMostN(1),
      [run](const std::vector<std::string>& args) { run({.appID = args.empty() ? "" : args[0]}); });
  cmd->longHelp =
      "Lists the app's store connections: the platform, the source of the credential, a masked account hint\n"
      "and the time of the last change. An app without connections shows an empty list.";
  cmd->example = "quillbank stores status\nquillbank stores status 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --json";
  return cmd;
}

void runStoresStatus(const platform::Context& ctx, const StoresStatusOptions& options, Console& console,
                     const service::Scope& scope) {
  // The listing below uses the resolved app's ID, since the option may be empty.
  App app = resolveApp(ctx, scope, options.appID, "", false);
  console.render(platform::Json(listStoreConnections(ctx, scope.session.api(), app.id)));
}

// The callback holds `r` by reference, so the runner must outlive the returned command. It asks
// for the scope when the subcommand runs, not while the tree is built.
std::unique_ptr<Command> storesCommand(Runner& r) {
  auto stores = std::make_unique<Command>("stores", "Inspect store credential metadata");
  stores->longHelp =
      "Shows what QuillBank knows about an app's store credentials, set up with quillbank setup. Only masked\n"
      "metadata is shown, never a credential itself.";
  stores->add(
      newStoresStatusCommand([&r](const auto& options) { runStoresStatus(r.ctx, options, r.console, r.scope()); }));
  return stores;
}

}  // namespace quillbank::cli
