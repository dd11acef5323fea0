/*
 * Checks that placeNewPrivateFile gives a file its final name only if the fill succeeded and the
 * name was free. Each test has its own TempDir and passes a callback that writes to the descriptor
 * it is handed. Listing the directory afterwards would show a temporary file left behind.
 */
#include "platform/new_private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fakes/support.h"
#include "platform/error.h"

namespace quillbank::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.path())) found.push_back(entry.path().filename());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(found.begin(), found.end());
  return found;
}

auto writing(const std::string& content) {
  // The content is captured by copy because the callback outlives this call's argument.
  return [content](int fd) { ASSERT_TRUE(platform::writeFully(fd, content)); };
}

TEST(NewPrivateFileTest, PlacesTheFilledFileOpenAtItsEnd) {
  TempDir dir;
  auto file = placeNewPrivateFile(dir.file("out.csv"), writing("head\n"));
  ASSERT_TRUE(platform::writeFully(file.get(), "more\n"));
  file.close();
  EXPECT_EQ(readFile(dir.file("out.csv")), "head\nmore\n");
  struct stat info {};
  ASSERT_EQ(stat(dir.file("out.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names(dir), std::vector<std::string>{"out.csv"});
}

// The rename itself refuses a name taken since any earlier check: nothing is replaced, and the
// temporary file goes.
TEST(NewPrivateFileTest, NeverReplacesAFileOrLinkAndLeavesNoTemporaryFile) {
  TempDir dir;
  testing::writeFile(dir.file("taken"), "theirs");
  // The link's target does not exist, so a check that follows links would take the name for free.
  // Writing through the link would create "nowhere", which is checked below.
  fs::create_symlink(dir.file("nowhere"), dir.file("link"));
  for (const char* name : {"taken", "link"}) {
    try {
      placeNewPrivateFile(dir.file(name), writing("ours"));
      ADD_FAILURE() << name << " was replaced";
    } catch (const platform::Error& e) {
      EXPECT_TRUE(e.is(platform::ErrorKind::notCreated)) << e.what();
    }
  }
  EXPECT_EQ(readFile(dir.file("taken")), "theirs");
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"link", "taken"}));
}

TEST(NewPrivateFileTest, FailedFillRemovesTheTemporaryFile) {
  TempDir dir;
  EXPECT_THROW(placeNewPrivateFile(dir.file("out"), [](int) { throw platform::Error("no room"); }), platform::Error);
  EXPECT_TRUE(names(dir).empty());
  EXPECT_THROW(placeNewPrivateFile(dir.file("missing/out"), writing("x")), platform::Error);
}

}  // namespace
}  // namespace quillbank::platform
