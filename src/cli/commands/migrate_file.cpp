#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> migrateFileCommand(Runner& r) {
  struct FileFlags {
    bool apply = false, activateCurrent = false;
  };
  auto flags = std::make_shared<FileFlags>();
  auto cmd = std::make_unique<Command>(
      "file <catalog.csv|catalog.json> [app-id]", "Preview a catalog file, or apply it with --apply",
      ArgRule::range(1, 2), [&r, flags](const std::vector<std::string>&) { notAvailableYet("migrate file"); });
  cmd->addBool(flags->apply, "apply", "Apply after showing the plan and confirming it");
  cmd->addBool(flags->activateCurrent, "activate-current", "Also select the source's current product set, as shown in the plan");
  return cmd;
}

std::unique_ptr<Command> migrateHistoryCommand(Runner& r) {
  return std::make_unique<Command>("history [app-id]", "List recent successful catalog imports", ArgRule::atMostN(1),
                                   [&r](const std::vector<std::string>&) { notAvailableYet("migrate history"); });
}

std::unique_ptr<Command> migrateTemplateCommand(Runner& r) {
  return std::make_unique<Command>("template", "Print the portable CSV catalog template", ArgRule::noArgs(),
                                   [&r](const std::vector<std::string>&) { notAvailableYet("migrate template"); });
}

}  // namespace quillbank::cli
