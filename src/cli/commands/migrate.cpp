#include "cli/commands/commands.h"

namespace quillbank::cli {

std::unique_ptr<Command> migrateCommand(Runner& r) {
  auto migrate = std::make_unique<Command>(
      "migrate", "Preview and import catalogs; move verified purchase evidence with checkpoints");
  migrate->add(migrateFileCommand(r));
  migrate->add(migratePurchasesCommand(r));
  migrate->add(migrateStoreCommand(r));
  migrate->add(migrateRevenuecatCommand(r));
  migrate->add(migrateHistoryCommand(r));
  migrate->add(migrateTemplateCommand(r));
  return migrate;
}

}  // namespace quillbank::cli
