// Help rendered from the command tree: the sections of one page on a small tree, and what the real
// tree's help shows (the version flag, the descriptions, what scripts and files need).
#include "cli/help.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/commands.h"
#include "cli/in_process.h"
#include "cli/man_page.h"
#include "cli/runner.h"

namespace quillbank::cli {
namespace {

// Help is checked at two levels: a small hand-built tree fixes the exact layout of a page, and the
// real tree is run through runCli to see what a user gets. Tables of expected summaries and
// phrases pin the wording, while realTree lists the visible commands so that general rules are
// applied to them without a table to keep up. The group checks also build the tree directly,
// because a manual page is made from a Command object and not from printed output.
TEST(Help, VersionAndHelp) {
  for (auto flag : {"--version", "-v"}) {
    auto r = runCli({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillbank version " QUILLBANK_VERSION "\n");
  }
  auto root = runCli({});
  EXPECT_EQ(root.status, 0);
  // rfind with position 0 can match at the very start alone, which makes it a prefix test; the
  // same form is used further down.
  EXPECT_EQ(root.out.rfind("QuillBank CLI\n\nSign in once", 0), 0u) << root.out;
  EXPECT_NE(root.out.find("  auth "), std::string::npos);
  EXPECT_LT(root.out.find("  auth "), root.out.find("  projects "));
  // Commands are listed in tree order, not sorted: stores stands before migrate.
  EXPECT_LT(root.out.find("  stores "), root.out.find("  migrate "));
  EXPECT_NE(root.out.find("-y, --yes"), std::string::npos);

  // A group named without a subcommand prints its help and succeeds, so scripts see status 0 and
  // not a usage error.
  auto group = runCli({"migrate"});
  EXPECT_EQ(group.status, 0);
  EXPECT_LT(group.out.find("  file "), group.out.find("  purchases "));
  EXPECT_LT(group.out.find("  history "), group.out.find("  template "));

  // The --help flag and the help command have to lead to the same page.
  for (auto args :
       {std::vector<std::string>{"migrate", "store", "--help"}, std::vector<std::string>{"help", "migrate", "store"}}) {
    auto leaf = runCli(args);
    EXPECT_EQ(leaf.status, 0);
    EXPECT_NE(leaf.out.find("quillbank migrate store <apple|google> [app-id] [flags]"), std::string::npos) << leaf.out;
    EXPECT_NE(leaf.out.find("--product strings"), std::string::npos);
    EXPECT_NE(leaf.out.find("Global Flags:"), std::string::npos);
    EXPECT_NE(leaf.out.find("(default: staging)\n"), std::string::npos);
  }
  // The text is matched with its padding, so this also fixes the columns: a flag without a short
  // form is indented by six spaces to line up with those that have one.
  EXPECT_NE(runCli({"migrate", "purchases", "--help"})
                .out.find("      --parallel int        Send up to N purchases at once (1 to 32) (default 1)\n"),
            std::string::npos);
  EXPECT_NE(runCli({"setup"}).out.find("google      Connect Google Play"), std::string::npos);
}

TEST(Help, LaysOutItsSectionsInOrder) {
  // The options are registered on these variables, which are declared before the tree and so are
  // destroyed after it.
  std::string profile, teamID;
  Command root("tool", "Do things");
  root.addPersistentString(profile, "profile", "Saved sign-in");
  root.environment = {{"TOOL_HOME", "Where it lives."}};
  // The first word of the usage text is the command's name, as "help for apple" shows below; the
  // rest is its argument hint.
  auto& leaf = root.add(std::make_unique<Command>("apple [app-id]", "Connect App Store", ArgRule::atMostN(1),
                                                  [](const std::vector<std::string>&) {}));
  leaf.longHelp = "Signs in to Apple.\n\nThen creates a key.";
  leaf.example = "tool apple --team-id 1\n\n# import instead\ntool apple --key-file k.p8";
  leaf.environment = {{"TOOL_APPLE_ID", "Apple Account e-mail."}, {"TOOL_2FA", "Code."}};
  leaf.addString(teamID, "team-id", "Provider ID");
  // The full text is compared because spacing is part of the layout. Example lines are indented by
  // two spaces but their blank line stays empty, the help flag appears without being registered
  // here, and the root's persistent option moves to the global section. TOOL_HOME is absent, since
  // a leaf's page shows the leaf's own variables.
  EXPECT_EQ(leaf.help(),
            "Connect App Store\n\nSigns in to Apple.\n\nThen creates a key.\n"
            "\n"
            "Usage:\n"
            "  tool apple [app-id] [flags]\n"
            "\n"
            "Examples:\n"
            "  tool apple --team-id 1\n"
            "\n"
            "  # import instead\n"
            "  tool apple --key-file k.p8\n"
            "\n"
            "Flags:\n"
            "  -h, --help             help for apple\n"
            "      --team-id string   Provider ID\n"
            "\n"
            "Global Flags:\n"
            "      --profile string   Saved sign-in\n"
            "\n"
            "Environment:\n"
            "  TOOL_APPLE_ID   Apple Account e-mail.\n"
            "  TOOL_2FA        Code.\n");
  // A group shows its examples before its commands, as its usage leads to them.
  root.example = "tool apple";
  std::string group = root.help();
  EXPECT_LT(group.find("Examples:\n  tool apple\n"), group.find("Available Commands:"));
  EXPECT_NE(group.find("Environment:\n  TOOL_HOME   Where it lives.\n"), std::string::npos) << group;
}

// A command of the real tree: the words that reach it, its summary, and whether it is a leaf.
struct TreeEntry {
  // The program's name is left out, so the list is empty for the root and can be passed to runCli
  // as it is.
  std::vector<std::string> words;
  std::string summary;
  bool leaf;
};

// The texts are copied into entries because the runner and the tree are gone once this returns.
std::vector<TreeEntry> realTree() {
  std::ostringstream out, err;
  platform::Context context;
  // No input is needed to build and walk a tree, so there is no descriptor to give.
  Runner runner(context, -1, out, err);
  auto root = rootCommand(runner, "0.0.0-test");
  std::vector<TreeEntry> entries;
  forEachVisible(*root, [&](const Command& cmd) {
    TreeEntry entry{{}, cmd.shortHelp(), cmd.children().empty()};
    // commandPath() is one string, such as "quillbank auth login", and is split at its spaces.
    std::istringstream path(cmd.commandPath());
    for (std::string word; path >> word;) entry.words.push_back(word);
    entry.words.erase(entry.words.begin());  // the program's name
    entries.push_back(entry);
  });
  return entries;
}

TEST(Help, EveryCommandDescribesItselfAndEveryLeafShowsExamples) {
  auto entries = realTree();
  // With no entries the loop below would pass without checking anything.
  ASSERT_FALSE(entries.empty());
  for (auto& entry : entries) {
    auto args = entry.words;
    args.push_back("--help");
    auto r = runCli(args);
    std::string name = "quillbank " + (entry.words.empty() ? "" : entry.words.back());
    EXPECT_EQ(r.status, 0) << name;
    // The description is everything before the usage. "Print the portable CSV catalog template"
    // has 39 characters, so that command's description has to be longer than 79. Without a usage
    // section find gives npos and the whole page is taken.
    std::string description = r.out.substr(0, r.out.find("\n\nUsage:"));
    // More than the one-line summary that the parent's command list already shows.
    EXPECT_GT(description.size(), entry.summary.size() + 40) << name << ":\n" << description;
    if (entry.leaf) {
      EXPECT_NE(r.out.find("\n\nExamples:\n  "), std::string::npos) << name << ":\n" << r.out;
    }
    std::istringstream lines(r.out);
    // getline drops the line break, so back() is the last printed character. The test for an empty
    // line comes first because back() needs at least one character.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.empty() || line.back() != ' ') << name << ": trailing space in " << line;
    }
  }
}

// A group's help and manual page open with the summary its parent lists, then go on to teach.
TEST(Help, GroupDescriptionsOpenWithTheirSummary) {
  struct Case {
    std::string group, summary;
  } cases[] = {
      {"auth", "Sign in, inspect, or revoke this CLI session"},
      {"projects", "List, create, and choose a QuillBank project"},
      {"apps", "List, create, and choose an app"},
      {"setup", "Create and attach store credentials, or import an existing key"},
      {"stores", "Inspect store credential metadata"},
      {"migrate", "Preview and import catalogs; move verified purchase evidence with checkpoints"},
  };
  std::ostringstream out, err;
  platform::Context context;
  Runner runner(context, -1, out, err);
  // This tree serves the manual page half of the check; the help half goes through runCli, which
  // builds its own.
  auto root = rootCommand(runner, "0.0.0-test");
  for (auto& c : cases) {
    auto help = runCli({c.group, "--help"});
    EXPECT_EQ(help.status, 0) << c.group;
    EXPECT_EQ(help.out.rfind(c.summary + "\n\n", 0), 0u) << c.group << ":\n" << help.out;
    // The teaching paragraph follows the summary, before the usage.
    EXPECT_GT(help.out.find("\n\nUsage:"), c.summary.size() + 2) << c.group;

    // The pointer is borrowed from the tree and is good for as long as root lives. The search
    // covers direct children, which is where groups are.
    const Command* group = nullptr;
    for (auto& child : root->children()) {
      if (child->name() == c.group) group = child.get();
    }
    // The pointer is dereferenced next, so a missing group has to end the test here; an EXPECT
    // would carry on into the null pointer.
    ASSERT_NE(group, nullptr) << c.group;
    // The summary goes through the same escaping as the page, so a hyphen or quote in a summary
    // would not break the match. The closing .PP demands a second paragraph after it.
    std::string page = manPage(*group), opening = ".SH DESCRIPTION\n" + roffEscape(c.summary) + "\n.PP\n";
    EXPECT_NE(page.find(opening), std::string::npos) << c.group << ":\n" << page;
  }
}

TEST(Help, TellsWhatScriptsAndFilesNeed) {
  struct Case {
    std::vector<std::string> args;
    // Spaces around a term are part of the match: "  platform " finds an entry in an indented
    // column, not the same word in the middle of a sentence.
    std::vector<std::string> mentions;
  } cases[] = {
      {{"migrate", "purchases", "--help"},
       {"  platform ", "  app_user_id ", "  store_payload ", "  product_type ", "StoreKit 2", "purchase token",
        "--apply --resume", "no receipts, tokens or App User IDs", "--parallel 8",
        "Environment:\n  QUILLBANK_APP_SECRET "}},
      {{"migrate", "file", "--help"}, {"  .csv ", "  .json ", "base_plan_id", "\"product_sets\""}},
      {{"setup", "apple", "--help"},
       {"In-App Purchase key", "two-factor", "--key-file", "  QUILLBANK_APPLE_ID ", "  QUILLBANK_APPLE_PASSWORD ",
        "  QUILLBANK_APPLE_2FA_CODE "}},
      {{"setup", "google", "--help"},
       {"browser", "--service-account", "  QUILLBANK_GOOGLE_ACCESS_TOKEN ", "  QUILLBANK_GOOGLE_CLIENT_ID ",
        "  QUILLBANK_GOOGLE_CLIENT_SECRET ", "  BROWSER "}},
      {{"auth", "login", "--help"}, {"  QUILLBANK_EMAIL ", "  QUILLBANK_PASSWORD "}},
      {{"--help"},
       {"Environment:\n", "  QUILLBANK_CONFIG_DIR ", "  QUILLBANK_DEBUG ",
        "   QUILLBANK_DEBUG=api writes every HTTP exchange to standard error with secrets redacted; any other "
        "non-empty value except 0 and false writes only the request and status lines with their times.\n"}},
  };
  for (auto& c : cases) {
    auto r = runCli(c.args);
    EXPECT_EQ(r.status, 0);
    // The whole page is added to a failure, since the missing phrase alone doesn't show what took
    // its place.
    for (auto& mention : c.mentions) EXPECT_NE(r.out.find(mention), std::string::npos) << mention << " in\n" << r.out;
  }
}

TEST(Help, EveryCommandsHelpOpensWithItsSummary) {
  // The failure messages below use path[0] and path[1], so an entry needs two words; the root is
  // checked separately at the end.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"auth", "login"}, "Sign in with your QuillBank account"},
      {{"auth", "status"}, "Check the saved session without exposing it"},
      {{"auth", "logout"}, "Revoke this CLI session and remove its local credentials"},
      {{"projects", "list"}, "List accessible projects"},
      {{"projects", "use"}, "Save the default project"},
      {{"projects", "create"}, "Create and select a project"},
      {{"apps", "list"}, "List apps in the selected project"},
      {{"apps", "use"}, "Save the default app"},
      {{"apps", "create"}, "Create an app; save its one-time SDK keys to a private file"},
      {{"setup", "apple"}, "Connect App Store"},
      {{"setup", "google"}, "Connect Google Play"},
      {{"stores", "status"}, "Show masked connection metadata for an app"},
      {{"migrate", "file"}, "Preview a catalog file, or apply it with --apply"},
      {{"migrate", "purchases"},
       "Preflight verified purchases; --apply submits them with a resumable private checkpoint"},
      {{"migrate", "store"}, "Read connected store products and preview an additive catalog import"},
      {{"migrate", "revenuecat"}, "Read a matching RevenueCat catalog through its V2 API"},
      {{"migrate", "history"}, "List recent successful catalog imports"},
      {{"migrate", "template"}, "Print the portable CSV catalog template"},
      {{"migrate", "evidence"}, "Fetch signed store evidence for a transaction export into a purchase CSV"},
  };
  for (const auto& [path, summary] : cases) {
    // The table is const, so the path is copied before the flag is added.
    std::vector<std::string> args = path;
    args.push_back("--help");
    auto help = runCli(args);
    EXPECT_EQ(help.status, 0) << path[1];
    // The blank line after the summary makes this a match of the whole first line: a summary that
    // had grown by a word would fail.
    EXPECT_EQ(help.out.rfind(summary + "\n\n", 0), 0u) << path[0] << " " << path[1] << ":\n" << help.out;
  }
  EXPECT_EQ(runCli({"--help"}).out.rfind("QuillBank CLI\n\n", 0), 0u) << "the root's long help is its description";
}

}  // namespace
}  // namespace quillbank::cli
