#pragma once
// Reading a purchase CSV from disk for the preflight: bounded, never blocking on special files,
// and wiped from memory as soon as it has been parsed.
#include <string>

#include "purchases/preflight.h"

namespace quillbank::purchases {

// Opens, checks and reads the file at `path` (a regular file of at most 64 MiB) and parses it with
// parsePurchases where it was read: right after, nothing of the file is left in memory but the
// rows' texts, whatever the outcome.
Preflight preflightFile(const std::string& path);

}  // namespace quillbank::purchases
