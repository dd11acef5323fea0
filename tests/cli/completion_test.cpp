// The completion scripts written from the real command tree.
#include "cli/completion.h"

#include <gtest/gtest.h>

#include "cli/in_process.h"

namespace quillbank::cli {
namespace {

// Generates the bash, zsh and fish scripts through the full command line and looks in them for
// subcommand names, flags and the line that registers the completion with the shell.
TEST(Completion, CompletionScriptsCoverTheTree) {
  auto bash = runCli({"completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  // The list follows the order of the command tree, not the alphabet: store comes before
  // revenuecat.
  EXPECT_NE(bash.out.find("['quillbank migrate']='file purchases store revenuecat history template evidence'"),
            std::string::npos);
  EXPECT_NE(bash.out.find("--product"), std::string::npos);
  EXPECT_NE(bash.out.find("complete -o default -F __quillbank_complete quillbank"), std::string::npos);
  EXPECT_NE(runCli({"completion", "zsh"}).out.find("compdef _quillbank quillbank"), std::string::npos);
  auto fish = runCli({"completion", "fish"});
  EXPECT_NE(fish.out.find("-a revenuecat"), std::string::npos);
  // In fish, -r marks an option that requires a value.
  EXPECT_NE(fish.out.find("-l source-app -r"), std::string::npos);
}

}  // namespace
}  // namespace quillbank::cli
