#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> storeImportCommand(Runner& r) {
  struct StoreFlags {
    bool apply = false;
    std::vector<std::string> products;
  };
  auto flags = std::make_shared<StoreFlags>();
  auto cmd = std::make_unique<Command>(
      "store <apple|google> [app-id]", "Read connected store products and preview an additive catalog import",
      ArgRule::range(1, 2), [&r, flags](const std::vector<std::string>&) { notAvailableYet("migrate store"); });
  cmd->addBool(flags->apply, "apply", "Apply the reviewed product import after confirmation");
  cmd->addStringList(flags->products, "product", "Only these exact product IDs (comma-separated or repeated)");
  return cmd;
}

}  // namespace quillbank::cli
