#pragma once
// The commands every CLI of this kind offers, generated from the command tree: `help`,
// `completion` and the hidden `__man`.
#include <ostream>

#include "cli/command.h"

namespace quillbank::cli {

// Adds `completion` (bash, zsh, fish), the hidden `__man DIR` that writes the manual pages, and
// `help [command]` to `root`; their output goes to `out`.
void addStandardCommands(Command& root, std::ostream& out);

}  // namespace quillbank::cli
