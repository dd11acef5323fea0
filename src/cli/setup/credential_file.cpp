#include "cli/setup/credential_file.h"

#include "platform/error.h"
#include "platform/files.h"

namespace quillbank::cli {

std::string readCredentialFile(const std::string& path, size_t limit) {
  auto file = platform::readRegularFile(path, limit, true);
  switch (file.fault) {
    case platform::ReadFault::none:
      return std::move(file.data);
    case platform::ReadFault::missing:
    case platform::ReadFault::link:
    case platform::ReadFault::open:
      platform::fail("could not open the credential file; check its path and permissions");
    case platform::ReadFault::stat:
    case platform::ReadFault::notRegular:
    case platform::ReadFault::tooLarge:
      platform::fail("credential must be a regular file no larger than %d KiB", static_cast<int>(limit / 1024));
    case platform::ReadFault::read:
    case platform::ReadFault::grew:
      platform::fail("could not read the credential file");
  }
  platform::fail("could not read the credential file");
}

}  // namespace quillbank::cli
