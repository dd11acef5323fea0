/*
 * Checks the file helpers on real files in a temporary directory that each test gets new and that
 * is removed afterwards. Failures are checked by their report and often by what is on disk
 * afterwards, since a refused call must leave existing files as they were. The writing functions
 * report failure by throwing an Error, the lock by returning false, and the bounded read by a
 * fault in its result.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to the literal.
    char pattern[] = "/tmp/qb-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode(const std::string& path) {
    // Zeroed, so that a failed lstat reads as mode 0, which no test expects. lstat describes a
    // link itself, not its target.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    // A directory is listed in no particular order.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(FilesTest, WriteNewPrivateFileIsExclusiveAndPrivate) {
  // With the mask cleared, mode 0600 can come only from the function itself. The old mask is put
  // back because it belongs to the whole process.
  auto old = ::umask(0);
  writeNewPrivateFile(path("keys.json"), "secret\n");
  ::umask(old);
  EXPECT_EQ(read(path("keys.json")), "secret\n");
  EXPECT_EQ(mode(path("keys.json")), 0600u);
  EXPECT_THROW(writeNewPrivateFile(path("keys.json"), "other"), Error);
  EXPECT_EQ(read(path("keys.json")), "secret\n");

  // A symbolic link is never followed, even to a missing target.
  fs::create_symlink(path("target"), path("link"));
  EXPECT_THROW(writeNewPrivateFile(path("link"), "x"), Error);
  EXPECT_FALSE(fs::exists(path("target")));
}

TEST_F(FilesTest, ReplaceFileAtomicallyReplacesAndLeavesNoTemporary) {
  // The unnamed stream is closed at the end of the statement, so "old" is in the file before it is
  // replaced.
  std::ofstream(path("profile.json")) << "old";
  replaceFileAtomically(path("profile.json"), "new\n", ".profile-");
  EXPECT_EQ(read(path("profile.json")), "new\n");
  EXPECT_EQ(mode(path("profile.json")), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"profile.json"});

  // The target does not have to exist beforehand.
  replaceFileAtomically(path("fresh.json"), "{}", ".profile-");
  EXPECT_EQ(read(path("fresh.json")), "{}");
}

TEST_F(FilesTest, ReplaceFailureKeepsTheOldFile) {
  fs::create_directory(path("occupied"));
  std::ofstream(path("occupied/inside")) << "x";
  // Renaming a file over a non-empty directory fails; the temporary file must be gone.
  EXPECT_THROW(replaceFileAtomically(path("occupied"), "data", ".profile-"), Error);
  EXPECT_EQ(names(), std::vector<std::string>{"occupied"});
  // A missing parent directory is an error; it is not created.
  EXPECT_THROW(replaceFileAtomically(path("missing-dir/file"), "data"), Error);
}

TEST_F(FilesTest, LockFileIsExclusiveAndHoldsThePid) {
  {
    LockFile first;
    ASSERT_TRUE(first.acquire(path("p.json.lock")));
    EXPECT_TRUE(first.held());
    EXPECT_EQ(read(path("p.json.lock")), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(mode(path("p.json.lock")), 0600u);
    LockFile second;
    // The lock also holds within one process: a second object is refused although the pid in the
    // file is its own.
    EXPECT_FALSE(second.acquire(path("p.json.lock")));
    EXPECT_FALSE(second.held());
    second.release();  // releasing a lock that was never taken leaves the other one alone
    EXPECT_TRUE(fs::exists(path("p.json.lock")));
  }
  // The destructor of the first lock removed the file at the end of the block.
  EXPECT_FALSE(fs::exists(path("p.json.lock")));
  LockFile none;
  // False also means that the file could not be created, not only that another holder has it.
  EXPECT_FALSE(none.acquire(path("no-dir/x.lock")));
}

TEST_F(FilesTest, BoundedReadTakesOnlyRegularFilesWithinTheLimit) {
  writeNewPrivateFile(path("data"), "12345");
  ASSERT_EQ(::symlink(path("data").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // refused at once, never waited on

  // The limit is inclusive: five bytes pass a limit of 5 and fail one of 4.
  auto whole = readRegularFile(path("data"), 5);
  EXPECT_EQ(whole.fault, ReadFault::none);
  EXPECT_EQ(whole.data, "12345");
  EXPECT_EQ(readRegularFile(path("data"), 4).fault, ReadFault::tooLarge);
  EXPECT_EQ(readRegularFile(path("none"), 5).fault, ReadFault::missing);
  EXPECT_EQ(readRegularFile(path("link"), 5).fault, ReadFault::link);
  // The third argument allows a link to be followed; without it the link is refused even though
  // its target is a regular file.
  EXPECT_EQ(readRegularFile(path("link"), 5, true).data, "12345");
  EXPECT_EQ(readRegularFile(path("fifo"), 5).fault, ReadFault::notRegular);
  EXPECT_EQ(readRegularFile(dir_, 5).fault, ReadFault::notRegular);
}

}  // namespace
}  // namespace quillbank::platform
