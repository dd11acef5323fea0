#pragma once
// New private files that appear whole or not at all: a file never shows under its name before its
// content is on disk (a run may be killed at any moment), and an existing file is never replaced.
#include <functional>
#include <string>

#include "platform/files.h"

namespace quillbank::platform {

// Creates `path` new and private: `fill` writes the content to a temporary file beside it (0600,
// exclusive), which is synced, then renamed to `path` unless a file of that name exists
// (RENAME_NOREPLACE, or link and unlink where the file system lacks it), and the directory is
// synced (the file is removed again when that fails). Returns the placed file, open for writing at its end. Throws
// platform::Error, of kind notCreated when `path` exists; the temporary file is removed on every failure.
FileDescriptor placeNewPrivateFile(const std::string& path, const std::function<void(int fd)>& fill);

}  // namespace quillbank::platform
