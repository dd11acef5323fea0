#include "cli/commands/commands.h"
#include "cli/endpoints.h"
#include "cli/project_choice.h"

namespace quillbank::cli {

std::unique_ptr<Command> storesCommand(Runner& r) {
  auto stores = std::make_unique<Command>("stores", "Inspect store credential metadata");
  stores->add(std::make_unique<Command>("status [app-id]", "Show masked connection metadata for an app",
                                        ArgRule::atMostN(1), [&r](const std::vector<std::string>& args) {
                                          App app = resolveApp(r, r.ctx, args.empty() ? "" : args[0], "", false);
                                          r.render(platform::Json(listStoreConnections(r.ctx, *r.api, app.id)));
                                        }));
  return stores;
}

}  // namespace quillbank::cli
