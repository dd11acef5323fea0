#include "cli/commands/commands.h"
#include "service/endpoints.h"
#include "service/project_choice.h"

namespace quillbank::cli {

using service::App;
using service::listStoreConnections;
using service::resolveApp;

std::unique_ptr<Command> storesCommand(Runner& r) {
  auto stores = std::make_unique<Command>("stores", "Inspect store credential metadata");
  stores->longHelp =
      stores->shortHelp() + "\n\n" +
      "Shows what QuillBank knows about an app's store credentials, set up with quillbank setup. Only masked\n"
      "metadata is shown, never a credential itself.";
  auto& status = stores->add(std::make_unique<Command>(
      "status [app-id]", "Show masked connection metadata for an app", ArgRule::atMostN(1),
      [&r](const std::vector<std::string>& args) {
        App app = resolveApp(r.ctx, r.scope(), args.empty() ? "" : args[0], "", false);
        r.console.render(platform::Json(listStoreConnections(r.ctx, r.session.api(), app.id)));
      }));
  status.longHelp =
      "Lists the app's store connections: the platform, the source of the credential, a masked account hint\n"
      "and the time of the last change. An app without connections shows an empty list.";
  status.example = "quillbank stores status\nquillbank stores status 8d2e4f60-5a1b-4c3d-9e7f-0a1b2c3d4e5f --json";
  return stores;
}

}  // namespace quillbank::cli
