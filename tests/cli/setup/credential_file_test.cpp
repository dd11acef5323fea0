// The bounded read of local credential files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/setup/credential_file.h"
#include "fakes/support.h"
#include "platform/error.h"

namespace quillbank::cli {
namespace {

using testing::TempDir;
using testing::writeFile;

std::string failure(const std::string& path, size_t limit) {
  try {
    readCredentialFile(path, limit);
    return "ok";
  } catch (const platform::Error& e) {
    std::string message = e.what();
    if (!path.empty()) {
      EXPECT_EQ(message.find(path), std::string::npos) << "the path must not appear: " << message;
    }
    return message;
  }
}

TEST(ReadCredentialFile, ReadsAFileUpToTheLimit) {
  TempDir dir;
  std::string exact(kAppleKeyFileLimit, 'k');
  writeFile(dir.file("exact.p8"), exact);
  EXPECT_EQ(readCredentialFile(dir.file("exact.p8"), kAppleKeyFileLimit), exact);
  writeFile(dir.file("empty"), "");
  EXPECT_EQ(readCredentialFile(dir.file("empty"), kAppleKeyFileLimit), "");
  ASSERT_EQ(::symlink(dir.file("exact.p8").c_str(), dir.file("link.p8").c_str()), 0);
  EXPECT_EQ(readCredentialFile(dir.file("link.p8"), kAppleKeyFileLimit), exact);
}

TEST(ReadCredentialFile, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  const std::string appleTooLarge = "credential must be a regular file no larger than 16 KiB";
  writeFile(dir.file("big.p8"), std::string(kAppleKeyFileLimit + 1, 'k'));
  EXPECT_EQ(failure(dir.file("big.p8"), kAppleKeyFileLimit), appleTooLarge);
  EXPECT_EQ(failure(dir.path(), kAppleKeyFileLimit), appleTooLarge);
  writeFile(dir.file("big.json"), std::string(kGoogleFileLimit + 1, 'k'));
  EXPECT_EQ(failure(dir.file("big.json"), kGoogleFileLimit), "credential must be a regular file no larger than 64 KiB");
  // A FIFO would block a plain open until a writer appears; it is refused at once.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(failure(dir.file("fifo"), kAppleKeyFileLimit), appleTooLarge);
}

TEST(ReadCredentialFile, ReportsFilesItCannotOpen) {
  TempDir dir;
  const std::string cannotOpen = "could not open the credential file; check its path and permissions";
  EXPECT_EQ(failure(dir.file("missing.p8"), kAppleKeyFileLimit), cannotOpen);
  EXPECT_EQ(failure("", kAppleKeyFileLimit), cannotOpen);
  if (::geteuid() != 0) {  // root reads anything
    writeFile(dir.file("private.p8"), "key", 0000);
    EXPECT_EQ(failure(dir.file("private.p8"), kAppleKeyFileLimit), cannotOpen);
  }
}

}  // namespace
}  // namespace quillbank::cli
