#pragma once
// Manual pages (roff with the man macros) generated from the command tree that also drives help and
// completion, so that the three never disagree.
#include <string>
#include <vector>

#include "cli/command.h"

namespace quillbank::cli {

// Text for a roff text line: backslashes, hyphens, quote characters and non-ASCII characters
// escaped, and a line that would start with a control character (. or ') made plain text.
std::string roffEscape(const std::string& text);

// "quillbank-setup-apple.1" for `quillbank setup apple`.
std::string manPageName(const Command& cmd);

// The page of one command; the root's page also lists every command of the tree.
std::string manPage(const Command& cmd);

// Writes the page of every visible command into `directory` (created when missing) and returns
// the file names in tree order.
std::vector<std::string> writeManPages(const Command& root, const std::string& directory);

}  // namespace quillbank::cli
