#pragma once
// `migrate history`: an app's recent successful catalog imports, as the service lists them.
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct MigrateHistoryOptions {
  std::string appID;  // the optional argument
};

std::unique_ptr<Command> newMigrateHistoryCommand(RunWith<MigrateHistoryOptions> run);

void runMigrateHistory(const platform::Context& ctx, const MigrateHistoryOptions& options, Console& console,
                       const service::Scope& scope);

}  // namespace quillbank::cli
