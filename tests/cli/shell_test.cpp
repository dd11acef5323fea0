// The command shell in-process: parsing, argument rules, help, errors and their redaction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include "cli/execute.h"
#include "cli/runner.h"
#include "fakes/error_of.h"
#include "platform/error.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;

struct Outcome {
  int status;
  std::string out, err;
};

// Runs with standard input from an empty pipe (no terminal) and no profile directory needed.
Outcome runCli(std::vector<std::string> args) {
  // The write end is closed before the run, so a read from fds[0] gives end of file at once. A
  // command that tries to read input therefore cannot hang the test.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  std::ostringstream out, err;
  platform::Context context;
  // The version goes in as an argument and VersionAndHelp expects the same macro back, so a
  // version change needs no edit here.
  int status = cli::execute(context, args, fds[0], out, err, QUILLBANK_VERSION);
  ::close(fds[0]);
  return {status, out.str(), err.str()};
}

TEST(Shell, VersionAndHelp) {
  for (auto flag : {"--version", "-v"}) {
    auto r = runCli({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillbank version " QUILLBANK_VERSION "\n");
  }
  auto root = runCli({});
  EXPECT_EQ(root.status, 0);
  // rfind with position 0 can match only at index 0, so this checks how the text begins and not
  // merely that it occurs somewhere.
  EXPECT_EQ(root.out.rfind("QuillBank CLI\n\nSign in once", 0), 0u) << root.out;
  EXPECT_NE(root.out.find("  auth "), std::string::npos);
  // Comparing positions pins the order in which the commands are listed. A missing left-hand name
  // fails too, because find then returns npos, the largest size_t.
  EXPECT_LT(root.out.find("  auth "), root.out.find("  projects "));
  EXPECT_LT(root.out.find("  stores "), root.out.find("  migrate "));
  EXPECT_NE(root.out.find("-y, --yes"), std::string::npos);

  auto group = runCli({"migrate"});
  EXPECT_EQ(group.status, 0);
  EXPECT_LT(group.out.find("  file "), group.out.find("  purchases "));
  EXPECT_LT(group.out.find("  history "), group.out.find("  template "));

  // The --help flag and the help command must both lead to the same leaf page, so one set of
  // checks runs over both spellings.
  for (auto args :
       {std::vector<std::string>{"migrate", "store", "--help"}, std::vector<std::string>{"help", "migrate", "store"}}) {
    auto leaf = runCli(args);
    EXPECT_EQ(leaf.status, 0);
    EXPECT_NE(leaf.out.find("quillbank migrate store <apple|google> [app-id] [flags]"), std::string::npos) << leaf.out;
    EXPECT_NE(leaf.out.find("--product strings"), std::string::npos);
    EXPECT_NE(leaf.out.find("Global Flags:"), std::string::npos);
    EXPECT_NE(leaf.out.find("(default: staging)\n"), std::string::npos);
  }
  EXPECT_NE(runCli({"setup"}).out.find("google      Connect Google Play"), std::string::npos);
}

TEST(Shell, ParserErrorsReadExactlyAndPrintNoUsage) {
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
  };
  // Standard error is compared in full, so a usage text printed after the message would fail the
  // case, as would anything on standard output.
  for (auto& c : cases) {
    auto r = runCli(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
  // This is the same mistake as the first case of the table. With --json the message becomes the
  // value of an "error" key on a single line, and the "Error: " prefix goes away.
  auto json = runCli({"projects", "use", "--json"});
  EXPECT_EQ(json.err, "{\"error\":\"accepts 1 arg(s), received 0\"}\n");
  auto suggestion = runCli({"autth"});
  EXPECT_EQ(suggestion.err, "Error: unknown command \"autth\" for \"quillbank\"\n\nDid you mean this?\n\tauth\n\n");
}

TEST(Shell, CompletionScriptsCoverTheTree) {
  auto bash = runCli({"completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  // The key is the full path of the group and the value its subcommands in help order, so adding,
  // renaming or moving a migrate subcommand means changing this string.
  EXPECT_NE(bash.out.find("['quillbank migrate']='file purchases store revenuecat history template'"),
            std::string::npos);
  EXPECT_NE(bash.out.find("--product"), std::string::npos);
  EXPECT_NE(bash.out.find("complete -o default -F __quillbank_complete quillbank"), std::string::npos);
  EXPECT_NE(runCli({"completion", "zsh"}).out.find("compdef _quillbank quillbank"), std::string::npos);
  auto fish = runCli({"completion", "fish"});
  EXPECT_NE(fish.out.find("-a revenuecat"), std::string::npos);
  EXPECT_NE(fish.out.find("-l source-app -r"), std::string::npos);
}

TEST(Shell, ErrorLineRedactsSecretsInOrderAndRemovesControlCharacters) {
  // The longer secret has to be replaced before the shorter one it contains: with "abc" first,
  // "abcdef" would turn into "[redacted]def" and show its tail. The empty entry must be skipped,
  // since an empty string matches at every position.
  EXPECT_EQ(redactError("token abc and abcdef", {"", "abcdef", "abc"}), "token [redacted] and [redacted]");
  // The escape byte and the carriage return are dropped, while the line feed and the tab stay.
  // What followed the escape byte, "[1m", is left as harmless visible text.
  EXPECT_EQ(redactError("x\x1b[1m\r\ny\tz", {}), "x[1m\ny\tz");
  // "aaaa" contains "aa" at positions 0, 1 and 2, but the search goes on after each replaced
  // match, so two markers come out.
  EXPECT_EQ(redactError("aaaa", {"aa"}), "[redacted][redacted]");
}

// A runner over pipes: what the test writes is what a prompt reads.
struct PipeRunner {
  int fds[2];
  std::ostringstream out, err;
  platform::Context context;
  // Members are destroyed in reverse order, so the runner, declared last, goes before the context
  // and streams it was given. It is a pointer because it can only be built once the pipe exists.
  std::unique_ptr<Runner> runner;
  explicit PipeRunner(const std::string& input) {
    EXPECT_EQ(::pipe(fds), 0);
    // Nothing reads the pipe yet, so the input must fit in the pipe's buffer or this write would
    // block. The test inputs are a few bytes.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    runner = std::make_unique<Runner>(context, fds[0], out, err);
  }
  ~PipeRunner() { ::close(fds[0]); }
};

TEST(Terminal, WithoutATerminalNothingIsAskedAndTheLabelIsNamed) {
  // An answer is waiting in the pipe, yet input() must refuse it: what counts is whether standard
  // input is a terminal, not whether it has data.
  PipeRunner p("answer\n");
  EXPECT_EQ(errorOf([&] { p.runner->input("Email (--email)", "", false); }),
            "Email (--email) is required; supply the documented flag/environment variable or run in an "
            "interactive terminal");
  EXPECT_EQ(p.err.str(), "");
  // A value already given is returned without a prompt. Because the last argument marks it as
  // hidden input, it is also added to the runner's secrets, which the next line checks.
  EXPECT_EQ(p.runner->input("Key", "given", true), "given");
  EXPECT_EQ(p.runner->secrets, std::vector<std::string>{"given"});
  EXPECT_EQ(errorOf([&] { p.runner->confirm("Apply?"); }),
            "review the plan, then run with --yes to apply it, or use an interactive terminal");
  // With yes set, confirm returns without asking; errorOf gives an empty string when nothing is
  // thrown.
  p.runner->yes = true;
  EXPECT_EQ(errorOf([&] { p.runner->confirm("Apply?"); }), "");
  EXPECT_EQ(p.err.str(), "");
}

TEST(Terminal, ChooseWithOneCandidateNeverAsks) {
  PipeRunner p("");
  p.runner->json = true;
  // A single candidate is taken without a question, and what comes back is its ID, not its label.
  // With two candidates and JSON output, the last check expects an error instead of a prompt.
  EXPECT_EQ(p.runner->choose("app", {"One"}, {"id-1"}), "id-1");
  EXPECT_EQ(errorOf([&] { p.runner->choose("app", {}, {}); }),
            "no app found. Create one in the dashboard or with quillbank apps create");
  EXPECT_EQ(errorOf([&] {
              p.runner->choose("project", {"a", "b"}, {"1", "2"});
            }),
            "choose an explicit project ID when multiple projects exist");
}

TEST(Terminal, RenderSortsMapsEscapesAndIndentsOnlyForPeople) {
  PipeRunner p("");
  // The keys go in as b, a and come out as a, b. The same value is rendered twice: first indented
  // by two spaces, then on one line once json is set.
  p.runner->render(nlohmann::json{{"b", "<x>"}, {"a", 1}});
  p.runner->json = true;
  p.runner->render(nlohmann::json{{"b", "<x>"}, {"a", 1}});
  EXPECT_EQ(p.out.str(), "{\n  \"a\": 1,\n  \"b\": \"\\u003cx\\u003e\"\n}\n{\"a\":1,\"b\":\"\\u003cx\\u003e\"}\n");
}

TEST(Terminal, RequireIDAcceptsTheFourSpellings) {
  for (auto ok : {"0f8fad5b-d9cb-469f-a165-70867728950e", "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
                  "URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5bd9cb469fa16570867728950e"}) {
    EXPECT_NO_THROW(requireID(ok, "app ID")) << ok;
  }
  // Each entry breaks one rule: a letter that is not hexadecimal, a dash moved by one place with
  // the length unchanged, no text, a brace left open, and the urn prefix before an ID without
  // dashes.
  for (auto bad : {"0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5bd-9cb-469f-a165-70867728950e", "",
                   "{0f8fad5b-d9cb-469f-a165-70867728950e", "urn:uuid:0f8fad5bd9cb469fa16570867728950e"}) {
    EXPECT_EQ(errorOf([&] { requireID(bad, "app ID"); }), "app ID must be a valid UUID") << bad;
  }
}

// A runner whose standard input is a pseudo-terminal with `input` already typed.
struct PtyRunner {
  int master = -1, slave = -1;
  std::ostringstream out, err;
  platform::Context context;
  std::unique_ptr<Runner> runner;
  explicit PtyRunner(const std::string& input) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process,
    // here and when the other side is opened.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    // The slave side can be opened only after grantpt and unlockpt have run on the master.
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    // The terminal driver queues what is typed ahead until the runner reads it. It hands over
    // whole lines, so an input has to end in a line feed or the read would wait.
    EXPECT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    runner = std::make_unique<Runner>(context, slave, out, err);
  }
  ~PtyRunner() {
    ::close(slave);
    ::close(master);
  }
};

TEST(Terminal, ChooseReadsATrimmedNumberInRange) {
  struct Case {
    std::string typed, want;
  } cases[] = {{"0\n", "invalid selection"},
               {"4\n", "invalid selection"},
               {"two\n", "invalid selection"},
               {" 2 \n", "id-2"},
               {"3\n", "id-3"}};
  for (auto& c : cases) {
    PtyRunner p(c.typed);
    std::string got;
    std::string error = errorOf([&] { got = p.runner->choose("app", {"A", "B", "C"}, {"id-1", "id-2", "id-3"}); });
    // The result and the error share one expected column: a thrown message is compared if there is
    // one, otherwise the chosen ID. Numbers count from 1, so " 2 " gives id-2, while 0 and 4 lie
    // just outside the range.
    EXPECT_EQ(error.empty() ? got : error, c.want) << c.typed;
    // The full match also shows that a wrong answer is not asked for again: the list and the
    // question appear once.
    EXPECT_EQ(p.err.str(), "  1. A (id-1)\n  2. B (id-2)\n  3. C (id-3)\nChoose app number: ");
  }
}

TEST(Terminal, ConfirmAcceptsOnlyYesUnderCaseFolding) {
  // A blank line is not a refusal: it gives the same advice as running without a terminal, while
  // "no" reports a cancellation.
  struct Case {
    std::string typed, error;
  } cases[] = {{"YES\n", ""},
               {"Y\n", ""},
               {"no\n", "cancelled; no changes were applied"},
               {"  \n", "review the plan, then run with --yes to apply it, or use an interactive terminal"}};
  for (auto& c : cases) {
    PtyRunner p(c.typed);
    // The escape byte in the question must not reach the terminal, so the prompt below shows only
    // the "[1m" that followed it.
    EXPECT_EQ(errorOf([&] { p.runner->confirm("Apply \x1b[1mplan?"); }), c.error) << c.typed;
    EXPECT_EQ(p.err.str(), "Apply [1mplan? [y/N]: ");
  }
}

TEST(Terminal, HiddenInputIsRegisteredAndEchoComesBack) {
  PtyRunner p("s3cret value\n");
  // Only the line feed is taken off; the space inside the value is part of the secret.
  EXPECT_EQ(p.runner->input("Password", "", true), "s3cret value");
  EXPECT_EQ(p.runner->secrets, std::vector<std::string>{"s3cret value"});
  // With echo off the typed line feed does not show either, so the program has to end the prompt's
  // line itself.
  EXPECT_EQ(p.err.str(), "Password: \n");
  termios mode{};
  // The mode is read after input() has returned. If echo were not switched back on, whatever the
  // user typed next in that terminal would stay invisible.
  ASSERT_EQ(::tcgetattr(p.slave, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);

  PtyRunner empty("\n");
  EXPECT_EQ(errorOf([&] { empty.runner->input("Password", "", true); }), "Password cannot be empty");
}

}  // namespace
}  // namespace quillbank::cli
