#include "platform/group_commit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

// A failed sync is hard to provoke on a journal file; a pipe takes the write but refuses fsync.
TEST(GroupCommitTest, AFailedSyncFailsThisAndEveryLaterAppendWithItsError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  GroupCommit commit(GroupCommit::Write::fully, "write failed", "sync failed");
  int recorded = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      commit.append(fds[1], "x\n", [&] { ++recorded; });
      ADD_FAILURE() << "append " << attempt << " returned";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "sync failed");
    }
  }
  EXPECT_EQ(recorded, 0);
  // Nothing was written behind the line that may be lost.
  ::close(fds[1]);
  char buffer[8];
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 2);
  ::close(fds[0]);
}

TEST(GroupCommitTest, AFailedWriteIsReportedInTheJournalsWords) {
  GroupCommit commit(GroupCommit::Write::oneCall, "write failed", "sync failed");
  bool recorded = false;
  try {
    commit.append(-1, "x\n", [&] { recorded = true; });
    ADD_FAILURE() << "append returned";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "write failed");
  }
  EXPECT_FALSE(recorded);
}

}  // namespace
}  // namespace quillbank::platform
