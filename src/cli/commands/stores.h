#pragma once
// `stores status`: its options record, a builder that parses the command line into it and hands it
// to `run`, and the run function over what it uses.
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct StoresStatusOptions {
  std::string appID;  // the optional argument; empty for the default app or a choice
};

std::unique_ptr<Command> newStoresStatusCommand(RunWith<StoresStatusOptions> run);

void runStoresStatus(const platform::Context& ctx, const StoresStatusOptions& options, Console& console,
                     const service::Scope& scope);

}  // namespace quillbank::cli
