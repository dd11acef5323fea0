#pragma once
// `migrate template`: the portable CSV catalog template, printed for the person to fill in.
#include <memory>
#include <ostream>

#include "cli/command.h"

namespace quillbank::cli {

struct MigrateTemplateOptions {};

std::unique_ptr<Command> newMigrateTemplateCommand(RunWith<MigrateTemplateOptions> run);

// Writes the template to `out` alone: plain text, also under --json, with no profile, lock or network.
void runMigrateTemplate(std::ostream& out);

}  // namespace quillbank::cli
