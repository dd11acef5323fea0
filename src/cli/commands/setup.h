#pragma once
// `setup apple` and `setup google`: one options record for both, a builder that parses the command
// line into it and hands it to `run`, and the run function (runSetup) over what it uses.
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/setup/setup_flow.h"
#include "cli/setup/setup_options.h"

namespace quillbank::cli {

// The subcommand of `platform`, "apple" or "google", with that store's flags.
std::unique_ptr<Command> newSetupCommand(const std::string& platform, RunWith<SetupOptions> run);

}  // namespace quillbank::cli
