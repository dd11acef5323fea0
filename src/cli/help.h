#pragma once
// Help text rendered from the command tree: what `--help`, `help [command]` and a group without a
// subcommand print. The manual pages describe flags with the same words (flagValueName,
// withDefault), so that help and the pages never disagree.
#include <string>
#include <vector>

#include "cli/command.h"

namespace quillbank::cli {

// The help of `cmd`: description, usage, examples, commands, flags, global flags, environment.
std::string helpText(const Command& cmd);

// The word for the value a flag reads ("string", "strings", "int"); empty for a boolean.
std::string flagValueName(const Flag& flag);

// `text` followed by the flag's default when help shows it: a non-empty string, a true boolean, a
// non-zero int; a string's or an int's is left out when `text` already names a default.
std::string withDefault(const Flag& flag, const std::string& text);

}  // namespace quillbank::cli
