#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> storesCommand(Runner& r) {
  auto stores = std::make_unique<Command>("stores", "Inspect store credential metadata");
  stores->add(std::make_unique<Command>("status [app-id]", "Show masked connection metadata for an app",
                                        ArgRule::atMostN(1),
                                        [&r](const std::vector<std::string>&) { notAvailableYet("stores status"); }));
  return stores;
}

}  // namespace quillbank::cli
