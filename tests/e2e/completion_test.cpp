// Shell completion from the real binary: the generated bash script loads in bash without a
// complaint and completes the root's commands, a group's commands and a leaf's flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/support.h"

namespace quillbank::testing {
namespace {

TEST(CompletionBinary, BashLoadsTheScriptAndCompletes) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  RunOptions options;
  options.binary = "/bin/bash";
  options.args = {"--norc", "--noprofile", "-c", R"(
source <("$1" completion bash) || exit 1
reply() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  __quillbank_complete
  printf '%s|' "${COMPREPLY[@]}"
  echo
}
reply quillbank mig
reply quillbank migrate pu
reply quillbank setup apple --te
reply quillbank --profile migrate ''
reply quillbank migrate --checkpoint x pu
reply quillbank migrate file ''
reply quillbank __m
)", "bash", QUILLBANK_BINARY};
  auto r = run(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "migrate|\n"
            "purchases|\n"
            "--team-id|\n"
            // The value of --profile is not a command, so the root's commands are offered.
            "auth|projects|apps|setup|stores|migrate|completion|help|\n"
            "purchases|\n"
            // A leaf's argument is a file name: no reply, so bash completes file names itself.
            "|\n"
            "|\n");
}

TEST(CompletionBinary, TheHiddenManualCommandStaysHidden) {
  TempDir dir;
  auto help = runWithConfig(dir.path(), {"--help"});
  EXPECT_EQ(help.out.find("__man"), std::string::npos);
  auto unknown = runWithConfig(dir.path(), {"__ma"});
  EXPECT_EQ(unknown.err.find("__man"), std::string::npos) << unknown.err;
  for (auto shell : {"bash", "zsh", "fish"}) {
    auto script = runWithConfig(dir.path(), {"completion", shell});
    EXPECT_EQ(script.status, 0);
    EXPECT_EQ(script.out.find("__man"), std::string::npos) << shell;
  }
  auto pages = runWithConfig(dir.path(), {"__man", dir.file("man1")});
  EXPECT_EQ(pages.status, 0) << pages.err;
  EXPECT_NE(readFile(dir.file("man1/quillbank-setup-apple.1")).find(".SH NAME\nquillbank\\-setup\\-apple \\- "),
            std::string::npos);
}

}  // namespace
}  // namespace quillbank::testing
