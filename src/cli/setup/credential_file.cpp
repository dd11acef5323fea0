/*
 * Wraps the platform's bounded file read with messages fit for credentials; the size shown is
 * limit / 1024, so 16384 reads as 16 KiB.
 */
#include "cli/setup/credential_file.h"

#include <fmt/printf.h>

#include "platform/files.h"

namespace quillbank::cli {

std::string readCredentialFile(const std::string& path, size_t limit) {
  return platform::readInputFile(
      path, limit,
      {"could not open the credential file; check its path and permissions",
       fmt::sprintf("credential must be a regular file no larger than %d KiB", static_cast<int>(limit / 1024)),
       "could not read the credential file"});
}

}  // namespace quillbank::cli
