// `setup apple --key-file` with a directory, a FIFO and a missing file, from the binary: each is
// refused with its sentence, the FIFO at once rather than after waiting for a writer (a child
// process that hung would be stopped by the run's time limit). The rules of the files' contents run
// in this process (tests/cli/commands/setup_test.cpp).
#include <sys/stat.h>

#include "e2e/setup_support.h"

namespace quillbank::testing {
namespace {

const std::string kAppleTooLarge = "credential must be a regular file no larger than 16 KiB";

TEST(SetupKeyFiles, AppleFilesThatCannotBeRead) {
  SetupFixture s;
  struct Case {
    std::string path, error;
  };
  // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang.
  ASSERT_EQ(::mkfifo(s.files.file("fifo.p8").c_str(), 0600), 0);
  // A directory, a FIFO and a path that does not exist: the first two exist but are not regular
  // files, and only the last gets the message about opening.
  std::vector<Case> cases = {
      {s.files.path(), kAppleTooLarge},
      {s.files.file("fifo.p8"), kAppleTooLarge},
      {s.files.file("missing.p8"), "could not open the credential file; check its path and permissions"},
  };
  for (const auto& c : cases) {
    s.expectResolveAndConnections();
    // With --json the error is a JSON object, and the comparison below covers the whole of stderr,
    // so no other text may appear there.
    auto result = s.run({"setup", "apple", "--key-file", c.path, "--issuer-id", kIssuerID, "--yes", "--json"});
    // A timeout here would mean that the binary waited on the FIFO instead of refusing it by its
    // kind.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.err, Json({{"error", c.error}}).dump() + "\n") << c.path;
  }
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
