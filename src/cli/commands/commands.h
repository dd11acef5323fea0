#pragma once
// Builders of the command tree's subtrees; each returns one group or leaf bound to the runner.
#include <memory>

#include "cli/command.h"
#include "cli/runner.h"

namespace quillbank::cli {

std::unique_ptr<Command> rootCommand(Runner& r, const std::string& version);

std::unique_ptr<Command> authCommand(Runner& r);
std::unique_ptr<Command> projectsCommand(Runner& r);
std::unique_ptr<Command> appsCommand(Runner& r);
std::unique_ptr<Command> setupCommand(Runner& r);
std::unique_ptr<Command> storesCommand(Runner& r);
std::unique_ptr<Command> migrateCommand(Runner& r);

// The children of `migrate`, in their order.
std::unique_ptr<Command> migrateFileCommand(Runner& r);
std::unique_ptr<Command> migratePurchasesCommand(Runner& r);
std::unique_ptr<Command> migrateStoreCommand(Runner& r);
std::unique_ptr<Command> migrateRevenuecatCommand(Runner& r);
std::unique_ptr<Command> migrateHistoryCommand(Runner& r);
std::unique_ptr<Command> migrateTemplateCommand(Runner& r);
std::unique_ptr<Command> migrateEvidenceCommand(Runner& r);

}  // namespace quillbank::cli
