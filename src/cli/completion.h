#pragma once
// Shell completion scripts generated from the command tree: the output of `completion bash|zsh|fish`
// and the files a package installs where each shell looks for them.
#include <string>

#include "cli/command.h"

namespace quillbank::cli {

std::string bashCompletion(const Command& root);
// Works both when sourced and when installed as `_<name>` in a directory of $fpath.
std::string zshCompletion(const Command& root);
std::string fishCompletion(const Command& root);

}  // namespace quillbank::cli
