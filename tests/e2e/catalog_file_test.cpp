// `migrate file` from the binary against the QuillBank fake, for what only the binary shows: the
// confirmation at a terminal and a FIFO refused under the run's time limit. The other runs are
// in-process, in tests/cli/commands/migrate_file_test.cpp.
#include <sys/stat.h>

#include "e2e/catalog_support.h"

namespace quillbank::testing {
namespace {

TEST(CatalogFile, ConfirmationAtATerminal) {
  struct Case {
    std::string answer;
    bool applied;
  };
  for (const Case& c : {Case{"no\n", false}, Case{"\n", false}, Case{"Y\n", true}}) {
    SCOPED_TRACE(c.answer);
    CatalogSetup s;
    writeFile(s.config.file("catalog.csv"), "x");
    s.fake.expectResolveApp().expect("POST", previewPath(),
                                     jsonResponse(planAnswer(true, 1, 0, 0, "[]", kPlanChanges)));
    if (c.applied) s.fake.expect("POST", applyPath(), jsonResponse(kApplyResult));
    RunOptions options = s.options({"migrate", "file", s.config.file("catalog.csv"), Fake::kAppID, "--apply"});
    options.pty = true;
    options.stdinData = c.answer;
    auto result = run(options);
    EXPECT_NE(result.err.find("Import this catalog into Demo app? [y/N]: "), std::string::npos) << result.err;
    if (c.applied) {
      EXPECT_EQ(result.status, 0) << result.all();
      EXPECT_NE(result.out.find("\"id\": \"imp-1\""), std::string::npos);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(
                    c.answer == "\n"
                        ? "Error: review the plan, then run with --yes to apply it, or use an interactive terminal"
                        : "Error: cancelled; no changes were applied"),
                std::string::npos)
          << result.err;
    }
    s.fake.verify();
  }
}

TEST(CatalogFile, AFifoIsRefusedNeverWaitedOn) {
  // Opening a FIFO for reading would wait for a writer: the binary's time limit bounds a regression.
  CatalogSetup s;
  std::string fifo = s.config.file("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  s.fake.expectResolveApp();
  auto result = s.run({"migrate", "file", fifo, Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: catalog must be a regular file up to 512 KiB\n");
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
