#pragma once
// Reading a purchase CSV from disk for the preflight: bounded, never blocking on special files,
// and wiped from memory as soon as it has been parsed.
#include <string>

#include "purchases/preflight.h"

namespace quillbank::purchases {

// Opens, checks and reads the file at `path` (a regular file of at most 64 MiB), parses it with
// parsePurchases and overwrites the file's bytes with zeros right after, whatever the outcome.
Preflight preflightFile(const std::string& path);

}  // namespace quillbank::purchases
