#pragma once
// The command-line parser over the command tree: it finds the command the words name, sets the
// flags' targets, and checks the positional arguments against the command's rule. Its messages are
// those of the Go parser our users know, byte for byte.
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/error.h"

namespace quillbank::cli {

// What a command line names: the command, and the arguments left once its flags are parsed.
struct CommandLine {
  Command* command = nullptr;
  std::vector<std::string> args;
};

// Walks `args` twice: once to find the command (skipping flags and their values), then to parse
// every flag against that command's own and inherited flags. Throws platform::Error for an unknown
// flag, a missing value or a value its flag refuses.
CommandLine parseCommandLine(Command& root, const std::vector<std::string>& args);

// Throws when `args` break `cmd`'s argument rule.
void checkArgs(const Command& cmd, const std::vector<std::string>& args);

// The error for a `word` that names none of `group`'s commands, suggesting the close ones.
platform::Error unknownCommand(const Command& group, const std::string& word);

}  // namespace quillbank::cli
