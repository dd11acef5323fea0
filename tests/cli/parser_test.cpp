// The parser: the two-pass walk and the flag kinds on a small tree, and the exact messages of its
// errors through the real command tree.
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <climits>

#include "cli/in_process.h"

namespace quillbank::cli {
namespace {

// A small tree of the real one's shape: persistent flags on the root, a group, and a leaf with a
// flag of each kind.
struct ParserTree {
  std::string profile = "staging";
  bool json = false, yes = false, dryRun = false;
  std::vector<std::string> products = {"all"};
  int parallel = 1;
  std::unique_ptr<Command> root = std::make_unique<Command>("tool", "Do things");

  ParserTree() {
    root->addPersistentString(profile, "profile", "Saved sign-in", 'p');
    root->addPersistentBool(json, "json", "JSON output");
    root->addPersistentBool(yes, "yes", "Assume yes", 'y');
    auto& migrate = root->add(std::make_unique<Command>("migrate", "Move things"));
    auto& store = migrate.add(std::make_unique<Command>("store [app-id]", "Read a catalog", ArgRule::atMostN(1),
                                                        [](const std::vector<std::string>&) {}));
    store.addStringList(products, "product", "Products");
    store.addInt(parallel, "parallel", "At once");
    store.addBool(dryRun, "dry-run", "Only show", 'n');
    auto& hidden = migrate.add(std::make_unique<Command>("stash", "Internal"));
    hidden.hidden = true;
  }
};

TEST(Parser, FindsTheCommandAndSetsEveryKindOfFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> positional;
    std::string profile = "staging";
    std::vector<std::string> products = {"all"};
    int parallel = 1;
    bool yes = false, dryRun = false, json = false;
  } cases[] = {
      // A flag's value is never taken for a command, before or after the subcommand.
      {{"-p", "migrate", "migrate", "store"}, "tool migrate store", {}, "migrate"},
      {{"migrate", "--profile", "store", "store", "x"}, "tool migrate store", {"x"}, "store"},
      {{"migrate", "store", "--profile=prod", "a"}, "tool migrate store", {"a"}, "prod"},
      {{"migrate", "store", "-pprod"}, "tool migrate store", {}, "prod"},
      {{"migrate", "store", "-p=prod"}, "tool migrate store", {}, "prod"},
      // The first use of a list flag replaces its default; each value is a CSV record.
      {{"migrate", "store", "--product", "a", "--product=b,\"c,d\""},
       "tool migrate store",
       {},
       "staging",
       {"a", "b", "c,d"}},
      {{"migrate", "store", "--product="}, "tool migrate store", {}, "staging", {}},
      // Shorthand booleans cluster; one takes an explicit value after '='.
      {{"migrate", "store", "-yn"}, "tool migrate store", {}, "staging", {"all"}, 1, true, true},
      {{"--yes", "migrate", "store", "-y=false"}, "tool migrate store", {}, "staging", {"all"}, 1, false},
      // A negative number is a flag's value; a 64-bit one beyond int is kept at int's nearest end.
      {{"migrate", "store", "--parallel", "-7"}, "tool migrate store", {}, "staging", {"all"}, -7},
      {{"migrate", "store", "--parallel=+4294967296"}, "tool migrate store", {}, "staging", {"all"}, INT_MAX},
      {{"migrate", "store", "--parallel=-9223372036854775808"}, "tool migrate store", {}, "staging", {"all"}, INT_MIN},
      // After "--" every word is an argument.
      {{"migrate", "store", "--", "--json", "-y"}, "tool migrate store", {"--json", "-y"}},
      {{"--json", "migrate", "bogus"}, "tool migrate", {"bogus"}, "staging", {"all"}, 1, false, false, true},
  };
  for (auto& c : cases) {
    ParserTree tree;
    CommandLine line = parseCommandLine(*tree.root, c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(line.command->commandPath(), c.path) << label;
    EXPECT_EQ(line.args, c.positional) << label;
    EXPECT_EQ(tree.profile, c.profile) << label;
    EXPECT_EQ(tree.products, c.products) << label;
    EXPECT_EQ(tree.parallel, c.parallel) << label;
    EXPECT_EQ(tree.yes, c.yes) << label;
    EXPECT_EQ(tree.dryRun, c.dryRun) << label;
    EXPECT_EQ(tree.json, c.json) << label;
  }
}

TEST(Parser, RefusesAListValueWithAnOpenQuote) {
  ParserTree tree;
  try {
    parseCommandLine(*tree.root, {"migrate", "store", "--product", "a,\"b"});
    FAIL() << "parsed";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(),
                 "invalid argument \"a,\\\"b\" for \"--product\" flag: parse error on line 1, column 5: "
                 "extraneous or missing \" in quoted-field");
  }
}

TEST(Parser, ArgumentRules) {
  struct Case {
    ArgRule rule;
    size_t count;
    std::string error;  // empty when accepted
  } cases[] = {
      {ArgRule::noArgs(), 0, ""},
      {ArgRule::noArgs(), 1, "unknown command \"a0\" for \"tool\""},
      {ArgRule::exactly(2), 2, ""},
      {ArgRule::exactly(2), 1, "accepts 2 arg(s), received 1"},
      {ArgRule::atMostN(1), 2, "accepts at most 1 arg(s), received 2"},
      {ArgRule::range(1, 2), 0, "accepts between 1 and 2 arg(s), received 0"},
      {ArgRule::any(), 0, ""},
      {ArgRule::any(), 5000, ""},
  };
  for (auto& c : cases) {
    Command cmd("tool", "Do things", c.rule, [](const std::vector<std::string>&) {});
    std::vector<std::string> args;
    for (size_t i = 0; i < c.count; ++i) args.push_back("a" + std::to_string(i));
    std::string error;
    try {
      checkArgs(cmd, args);
    } catch (const platform::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.count;
  }
}

TEST(Parser, SuggestsCloseVisibleCommands) {
  struct Case {
    std::string word, message;
  } cases[] = {
      {"stor", "unknown command \"stor\" for \"tool migrate\"\n\nDid you mean this?\n\tstore\n"},
      {"st", "unknown command \"st\" for \"tool migrate\"\n\nDid you mean this?\n\tstore\n"},
      {"catalog", "unknown command \"catalog\" for \"tool migrate\""},
  };
  ParserTree tree;
  const Command& migrate = *tree.root->child("migrate");
  for (auto& c : cases) EXPECT_STREQ(unknownCommand(migrate, c.word).what(), c.message.c_str()) << c.word;
}

TEST(Parser, ErrorsReadExactlyAndPrintNoUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"projects", "use"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"migrate", "file", "a", "b", "c"}, "Error: accepts between 1 and 2 arg(s), received 3\n"},
      {{"stores", "status", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"auth", "status", "extra"}, "Error: unknown command \"extra\" for \"quillbank auth status\"\n"},
      {{"auth", "status", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"auth", "login", "--email"}, "Error: flag needs an argument: --email\n"},
      {{"auth", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      // A bad flag value keeps the outer form and names its cause in plain words.
      {{"--json=maybe", "migrate", "template"},
       "Error: invalid argument \"maybe\" for \"--json\" flag: not true or false\n"},
      {{"--yes=perhaps", "auth"}, "Error: invalid argument \"perhaps\" for \"-y, --yes\" flag: not true or false\n"},
      {{"migrate", "file", "--apply="}, "Error: invalid argument \"\" for \"--apply\" flag: not true or false\n"},
      {{"migrate", "purchases", "--parallel", "abc"},
       "Error: invalid argument \"abc\" for \"--parallel\" flag: not a whole number\n"},
      {{"migrate", "purchases", "--parallel", "4x"},
       "Error: invalid argument \"4x\" for \"--parallel\" flag: not a whole number\n"},
      {{"migrate", "purchases", "--parallel", "2.5"},
       "Error: invalid argument \"2.5\" for \"--parallel\" flag: not a whole number\n"},
      {{"migrate", "purchases", "--parallel="},
       "Error: invalid argument \"\" for \"--parallel\" flag: not a whole number\n"},
      {{"migrate", "purchases", "--parallel=-"},
       "Error: invalid argument \"-\" for \"--parallel\" flag: not a whole number\n"},
      {{"migrate", "purchases", "--parallel", "99999999999999999999"},
       "Error: invalid argument \"99999999999999999999\" for \"--parallel\" flag: out of range\n"},
      {{"migrate", "purchases", "--parallel", "9223372036854775808"},
       "Error: invalid argument \"9223372036854775808\" for \"--parallel\" flag: out of range\n"},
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
