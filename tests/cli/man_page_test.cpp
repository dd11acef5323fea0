// Manual pages from the command tree: roff escaping, the sections of one page, and the pages the
// real tree writes.
#include "cli/man_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/commands.h"
#include "cli/runner.h"

namespace quillbank::cli {
namespace {

// Turns commands into roff pages and checks them in three layers: the escaping of single strings,
// complete pages of the small Tree, and the pages written to disk for the real tree. Tree holds
// the awkward inputs on purpose, such as leading dots, an indented list, a variable shared by two
// commands and a hidden command, and the tests that follow look for what became of them. Pages of
// the real tree are checked for key phrases and general rules instead of exact text.
TEST(ManPage, RoffEscaping) {
  struct Case {
    std::string text, roff;
  } cases[] = {
      {"plain text", "plain text"},
      {"--team-id", "\\-\\-team\\-id"},
      {"C:\\keys\\n", "C:\\ekeys\\en"},
      {".hidden request", "\\&.hidden request"},
      {"first\n.second", "first\n\\&.second"},
      {"end of sentence.", "end of sentence."},
      {"'quoted' `tick` ~/x a^b", "\\(aqquoted\\(aq \\(gatick\\(ga \\(ti/x a\\(hab"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x94\x91", "caf\\[u00E9] \\[u2014] \\[u1F511]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
  };
  for (auto& c : cases) EXPECT_EQ(roffEscape(c.text), c.roff) << c.text;
}

// A small tree of the same shape as the real one.
struct Tree {
  // The options refer to these strings and to dryRun. They are declared before root, so they
  // outlive the commands. The value "staging" is what the page later shows as the option's
  // default.
  std::string profile = "staging", teamID, ignored;
  bool dryRun = false;
  std::unique_ptr<Command> root = std::make_unique<Command>("tool", "Do things");
  // A borrowed pointer to a command that root owns, by way of its setup group.
  Command* apple = nullptr;

  Tree() {
    root->version = "1.2.3";
    root->environment = {{"QUILLBANK_CONFIG_DIR", "Where profiles live."}};
    root->addPersistentString(profile, "profile", "Saved sign-in");
    auto setup = std::make_unique<Command>("setup", "Create store credentials");
    auto leaf = std::make_unique<Command>("apple [app-id]", "Connect App Store", ArgRule::atMostN(1),
                                          [](const std::vector<std::string>&) {});
    // The text mixes what the page has to tell apart: a dot that opens a line and needs a guard, a
    // backslash, and an indented list. In the list ".p8" occurs twice, once within a line and once
    // as a term of its own, where it needs the guard.
    leaf->longHelp =
        "Signs in to Apple.\n\n.Leading dot and a back\\slash.\n"
        "  --key-file   imports a key\n"
        "               given as a .p8 file\n"
        "  .p8\n"
        "After the list.";
    leaf->example = "tool setup apple --team-id 'X1'";
    leaf->environment = {{"QUILLBANK_APPLE_ID", "Apple Account e-mail."}, {"BROWSER", "Opens pages."}};
    leaf->addString(teamID, "team-id", "App Store Connect provider ID");
    leaf->addBool(dryRun, "dry-run", "Show the plan");
    // The leaf is moved into the group, so the pointer is taken from the reference that add()
    // returns; leaf itself is empty afterwards.
    apple = &setup->add(std::move(leaf));
    auto google = std::make_unique<Command>("google [app-id]", "Connect Google Play", ArgRule::atMostN(1),
                                            [](const std::vector<std::string>&) {});
    // BROWSER is given to both apple and google, so that the root's page has a duplicate to merge.
    google->environment = {{"QUILLBANK_GOOGLE_CLIENT_ID", "OAuth client."}, {"BROWSER", "Opens pages."}};
    setup->add(std::move(google));
    auto hiddenOne = std::make_unique<Command>("zzhidden", "Not for users", ArgRule::noArgs(),
                                               [](const std::vector<std::string>&) {});
    hiddenOne->hidden = true;
    // The hidden command has a variable too, because leaving out its name alone would still let
    // the variable reach the root's list.
    hiddenOne->environment = {{"ZZHIDDEN_VARIABLE", "Read by a hidden command."}};
    setup->add(std::move(hiddenOne));
    // The group joins the root last, but apple stays valid: moving a unique_ptr doesn't move the
    // command it owns.
    root->add(std::move(setup));
  }
};

TEST(ManPage, OnePageHasItsSectionsInOrder) {
  Tree tree;
  std::string page = manPage(*tree.apple);
  // The page name is the command path joined by hyphens, followed by the manual section.
  EXPECT_EQ(manPageName(*tree.apple), "tool-setup-apple.1");
  // The date field is left empty, and the version comes from the root although the page is for a
  // leaf.
  EXPECT_EQ(page.rfind(".TH \"TOOL\\-SETUP\\-APPLE\" 1 \"\" \"tool 1.2.3\" \"User Commands\"\n", 0), 0u) << page;

  std::vector<std::string> sections = {
      ".SH NAME\ntool\\-setup\\-apple \\- Connect App Store\n",
      ".SH SYNOPSIS\n\\fBtool setup apple\\fR [app\\-id] [flags]\n",
      ".SH DESCRIPTION\nConnect App Store\n.PP\nSigns in to Apple.\n.PP\n\\&.Leading dot and a back\\eslash.\n"
      // An indented list keeps its terms apart from their text.
      ".TP\n\\-\\-key\\-file\nimports a key\ngiven as a .p8 file\n.TP\n\\&.p8\n.PP\nAfter the list.\n",
      ".SH OPTIONS\n",
      ".TP\n\\fB\\-\\-team\\-id\\fR \\fIstring\\fR\nApp Store Connect provider ID\n",
      ".SS \"Global options\"\n",
      ".TP\n\\fB\\-\\-profile\\fR \\fIstring\\fR\nSaved sign\\-in (default \"staging\")\n",
      ".SH ENVIRONMENT\n",
      "\\fBQUILLBANK_CONFIG_DIR\\fR\n",
      "\\fBQUILLBANK_APPLE_ID\\fR\n",
      ".SH \"EXIT STATUS\"\n",
      ".SH FILES\n",
      ".SH EXAMPLES\n.PP\n.RS 4\n.nf\ntool setup apple \\-\\-team\\-id \\(aqX1\\(aq\n.fi\n.RE\n",
      ".SH \"SEE ALSO\"\n\\fBtool\\-setup\\fR(1)\n"};
  // The search for a section starts where the last match ended, so a section that exists but comes
  // too early counts as missing.
  size_t at = 0;
  for (auto& section : sections) {
    size_t found = page.find(section, at);
    // This has to stop the test: adding the size to npos would wrap around and give the next
    // search a meaningless start.
    ASSERT_NE(found, std::string::npos) << "missing or out of order:\n" << section << "\nin:\n" << page;
    at = found + section.size();
  }
  // Variables of other commands stay on their own pages.
  EXPECT_EQ(page.find("QUILLBANK_GOOGLE"), std::string::npos);
  // Every line that roff would read as a request is one we meant.
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // A guarded line starts with a backslash, as in "\&.p8", so it is skipped here. Text whose dot
    // was left unguarded is looked at, and its first word fails the list below.
    if (line.empty() || line[0] != '.') continue;
    // A request without arguments has no space; find then gives npos and substr takes the whole
    // line.
    std::string request = line.substr(0, line.find(' '));
    EXPECT_TRUE(request == ".TH" || request == ".SH" || request == ".SS" || request == ".TP" || request == ".PP" ||
                request == ".RS" || request == ".RE" || request == ".nf" || request == ".fi" || request == ".br" ||
                request == ".nh" || request == ".ad")
        << line;
  }
}

TEST(ManPage, GroupPagesListTheirCommandsAndLeaveHiddenOnesOut) {
  Tree tree;
  std::string rootPage = manPage(*tree.root);
  // The root lists nested commands by their full path, a group followed by its own children, so
  // setup apple comes straight after setup.
  EXPECT_NE(rootPage.find(".SH COMMANDS\n.TP\n\\fBtool setup\\fR\nCreate store credentials\n"
                          ".TP\n\\fBtool setup apple\\fR [app\\-id]\nConnect App Store\n"),
            std::string::npos)
      << rootPage;
  // The root's page lists every visible command's variables once, after its own.
  EXPECT_LT(rootPage.find("\\fBQUILLBANK_CONFIG_DIR\\fR"), rootPage.find("\\fBQUILLBANK_APPLE_ID\\fR"));
  EXPECT_NE(rootPage.find("\\fBQUILLBANK_GOOGLE_CLIENT_ID\\fR"), std::string::npos);
  // This has to stand beside the next check, which compares the first and last position: if the
  // name were missing, both would be npos and compare equal.
  EXPECT_NE(rootPage.find("\\fBBROWSER\\fR"), std::string::npos);
  EXPECT_EQ(rootPage.find("\\fBBROWSER\\fR"), rootPage.rfind("\\fBBROWSER\\fR"));
  EXPECT_EQ(rootPage.find("ZZHIDDEN"), std::string::npos);
  EXPECT_NE(rootPage.find(".SH SYNOPSIS\n\\fBtool\\fR [command] [flags]\n"), std::string::npos);
  EXPECT_EQ(rootPage.find("zzhidden"), std::string::npos);
  // The parent of apple is the setup group, the hidden command's own parent, whose page must leave
  // it out as well.
  EXPECT_EQ(manPage(*tree.apple->parent()).find("zzhidden"), std::string::npos);
}

TEST(ManPage, TheRealTreeWritesOnePagePerVisibleCommand) {
  std::ostringstream out, err;
  platform::Context context;
  Runner runner(context, -1, out, err);
  auto root = rootCommand(runner, "0.0.0-test");
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/quillbank-man-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // The man1 directory doesn't exist yet, so writeManPages has to create it.
  std::string directory = std::string(pattern) + "/man1";
  auto names = writeManPages(*root, directory);
  EXPECT_EQ(names.front(), "quillbank.1");
  // The completion and help commands are part of the visible tree and get pages like the others.
  for (auto name : {"quillbank-auth-login.1", "quillbank-setup-apple.1", "quillbank-migrate-purchases.1",
                    "quillbank-completion-fish.1", "quillbank-help.1"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (auto& name : names) {
    EXPECT_TRUE(std::filesystem::is_regular_file(directory + "/" + name)) << name;
    EXPECT_EQ(name.find("__man"), std::string::npos);
  }
  // Equal counts rule out stray files, and also two commands with the same page name: the second
  // would overwrite the first and leave fewer files than names.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), static_cast<long>(names.size()));
  // Each command's page names the variables that command reads.
  struct Reads {
    std::string page, variable;
  } reads[] = {{"quillbank-auth-login.1", "QUILLBANK_EMAIL"},
               {"quillbank-migrate-purchases.1", "QUILLBANK_APP_SECRET"},
               {"quillbank-migrate-revenuecat.1", "QUILLBANK_REVENUECAT_API_KEY"},
               {"quillbank-setup-apple.1", "QUILLBANK_APPLE_2FA_CODE"},
               {"quillbank-setup-google.1", "\\fBBROWSER\\fR"},
               {"quillbank.1", "\\fBQUILLBANK_DEBUG\\fR\nQUILLBANK_DEBUG=api writes every HTTP exchange"},
               {"quillbank-migrate-purchases.1", "store_payload"},
               {"quillbank-migrate-purchases.1", "\\-\\-apply \\-\\-resume"}};
  for (auto& r : reads) {
    // A page that can't be opened reads as empty text, so it fails the search below under its own
    // name.
    std::ifstream file(directory + "/" + r.page);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(r.variable), std::string::npos) << r.page;
  }
  // The pattern now holds the temporary directory's real name, so this removes man1 together with
  // its parent.
  std::filesystem::remove_all(pattern);
}

TEST(ManPage, EveryRealPageDescribesItsCommandAndLeavesShowExamples) {
  std::ostringstream out, err;
  platform::Context context;
  Runner runner(context, -1, out, err);
  auto root = rootCommand(runner, "0.0.0-test");
  forEachVisible(*root, [](const Command& cmd) {
    std::string page = manPage(cmd);
    // A .SH straight after the summary means that the description ended there, so finding this
    // text is the failure. With a longer description, .PP follows the summary instead.
    std::string summaryAlone = ".SH DESCRIPTION\n" + roffEscape(cmd.shortHelp()) + "\n.SH";
    EXPECT_EQ(page.find(summaryAlone), std::string::npos) << manPageName(cmd);
    // Groups are exempt from the rule on examples; a command without children has to show some.
    if (cmd.children().empty()) {
      EXPECT_NE(page.find(".SH EXAMPLES\n.PP\n.RS 4\n.nf\n"), std::string::npos) << manPageName(cmd);
    }
  });
}

}  // namespace
}  // namespace quillbank::cli
