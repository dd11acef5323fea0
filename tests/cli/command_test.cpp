// The command-line parser through the real command tree: help, the version flag, and the exact
// messages of parser errors.
#include "cli/command.h"

#include <gtest/gtest.h>

#include "cli/in_process.h"

namespace quillbank::cli {
namespace {

TEST(Command, VersionAndHelp) {
  for (auto flag : {"--version", "-v"}) {
    auto r = runCli({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillbank version " QUILLBANK_VERSION "\n");
  }
  auto root = runCli({});
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.out.rfind("QuillBank CLI\n\nSign in once", 0), 0u) << root.out;
  EXPECT_NE(root.out.find("  auth "), std::string::npos);
  EXPECT_LT(root.out.find("  auth "), root.out.find("  projects "));
  EXPECT_LT(root.out.find("  stores "), root.out.find("  migrate "));
  EXPECT_NE(root.out.find("-y, --yes"), std::string::npos);

  auto group = runCli({"migrate"});
  EXPECT_EQ(group.status, 0);
  EXPECT_LT(group.out.find("  file "), group.out.find("  purchases "));
  EXPECT_LT(group.out.find("  history "), group.out.find("  template "));

  for (auto args :
       {std::vector<std::string>{"migrate", "store", "--help"}, std::vector<std::string>{"help", "migrate", "store"}}) {
    auto leaf = runCli(args);
    EXPECT_EQ(leaf.status, 0);
    EXPECT_NE(leaf.out.find("quillbank migrate store <apple|google> [app-id] [flags]"), std::string::npos) << leaf.out;
    EXPECT_NE(leaf.out.find("--product strings"), std::string::npos);
    EXPECT_NE(leaf.out.find("Global Flags:"), std::string::npos);
    EXPECT_NE(leaf.out.find("(default: staging)\n"), std::string::npos);
  }
  EXPECT_NE(runCli({"migrate", "purchases", "--help"})
                .out.find("      --parallel int        Send up to N purchases at once (1 to 32) (default 1)\n"),
            std::string::npos);
  EXPECT_NE(runCli({"setup"}).out.find("google      Connect Google Play"), std::string::npos);
}

TEST(Command, ParserErrorsReadExactlyAndPrintNoUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"projects", "use"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"migrate", "file", "a", "b", "c"}, "Error: accepts between 1 and 2 arg(s), received 3\n"},
      {{"stores", "status", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"auth", "status", "extra"}, "Error: unknown command \"extra\" for \"quillbank auth status\"\n"},
      {{"auth", "status", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"--json=maybe", "migrate", "template"},
       "Error: invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax\n"},
      {{"auth", "login", "--email"}, "Error: flag needs an argument: --email\n"},
      {{"auth", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"--yes=perhaps", "auth"},
       "Error: invalid argument \"perhaps\" for \"-y, --yes\" flag: strconv.ParseBool: parsing \"perhaps\": invalid "
       "syntax\n"},
      {{"migrate", "purchases", "--parallel", "4x"},
       "Error: invalid argument \"4x\" for \"--parallel\" flag: strconv.ParseInt: parsing \"4x\": invalid syntax\n"},
      {{"migrate", "purchases", "--parallel="},
       "Error: invalid argument \"\" for \"--parallel\" flag: strconv.ParseInt: parsing \"\": invalid syntax\n"},
      {{"migrate", "purchases", "--parallel", "9223372036854775808"},
       "Error: invalid argument \"9223372036854775808\" for \"--parallel\" flag: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range\n"},
      // A 64-bit value that no int holds reaches the command's own range check.
      {{"migrate", "purchases", "a.csv", "--parallel", "-9223372036854775808"},
       "Error: --parallel must be between 1 and 32\n"},
  };
  for (auto& c : cases) {
    auto r = runCli(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
  auto json = runCli({"projects", "use", "--json"});
  EXPECT_EQ(json.err, "{\"error\":\"accepts 1 arg(s), received 0\"}\n");
  auto suggestion = runCli({"autth"});
  EXPECT_EQ(suggestion.err, "Error: unknown command \"autth\" for \"quillbank\"\n\nDid you mean this?\n\tauth\n\n");
}

}  // namespace
}  // namespace quillbank::cli
