#pragma once
// The bounded read of a local credential file (key files and OAuth client files).
#include <cstddef>
#include <string>

namespace quillbank::cli {

constexpr size_t kAppleKeyFileLimit = 16384;  // 16 KiB .p8 files
constexpr size_t kGoogleFileLimit = 65536;    // 64 KiB service-account and OAuth client files

// Reads a whole regular file of at most `limit` bytes. Messages never name the path or carry the
// system's error text, since both may end up in shared logs.
std::string readCredentialFile(const std::string& path, size_t limit);

}  // namespace quillbank::cli
