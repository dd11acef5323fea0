// The console: prompts, confirmations, choices and results, and the secrets they register.
#include "cli/console.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "cli/runner.h"
#include "fakes/child_process.h"
#include "fakes/error_of.h"
#include "platform/error.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;

// The registered secrets, in order (test values only: nothing here needs wiping).
std::vector<std::string> entries(const platform::SecretList& secrets) {
  std::vector<std::string> all;
  secrets.forEach([&all](const std::string& secret) { all.push_back(secret); });
  return all;
}

// A runner over pipes: what the test writes is what a prompt reads.
struct PipeRunner {
  int fds[2];
  std::ostringstream out, err;
  platform::Context context;
  std::unique_ptr<Runner> runner;
  explicit PipeRunner(const std::string& input) {
    EXPECT_EQ(::pipe(fds), 0);
    // Nothing reads while this write runs, so the input has to fit in the pipe's buffer. Once the
    // write end is closed, a read past the input meets end of file instead of blocking.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    runner = std::make_unique<Runner>(context, fds[0], out, err);
  }
  ~PipeRunner() { ::close(fds[0]); }
};

// An answer is waiting in the pipe, yet input() refuses it: what counts is whether standard input
// is a terminal, not whether it has data.
TEST(Runner, WithoutATerminalNothingIsAskedAndTheLabelIsNamed) {
  PipeRunner p("answer\n");
  EXPECT_EQ(errorOf([&] { p.runner->console.input("Email (--email)", "", false); }),
            "Email (--email) is required; supply the documented flag/environment variable or run in an "
            "interactive terminal");
  EXPECT_EQ(p.err.str(), "");
  // A value that is already given needs no prompt, so it works without a terminal. The last
  // argument marks it as hidden, which is why it ends up among the secrets.
  EXPECT_EQ(p.runner->console.input("Key", "given", true), "given");
  EXPECT_EQ(entries(p.runner->secrets), std::vector<std::string>{"given"});
  EXPECT_EQ(errorOf([&] { p.runner->console.confirm("Apply?"); }),
            "review the plan, then run with --yes to apply it, or use an interactive terminal");
  p.runner->yes = true;
  EXPECT_EQ(errorOf([&] { p.runner->console.confirm("Apply?"); }), "");
  EXPECT_EQ(p.err.str(), "");
}

// The list grows without moving what it holds; every secret survives that, in the order it was
// registered.
TEST(Runner, SecretsSurviveTheListGrowing) {
  PipeRunner p("");
  std::vector<std::string> added;
  for (int i = 0; i < 40; ++i) {
    // Even steps add 40 equal letters and odd ones a short text, so both long and short strings
    // are held. Letters repeat after 26 steps: steps 0 and 26 both add 40 times "a", and the
    // comparison below expects both copies to be kept.
    added.push_back(i % 2 ? "short-" + std::to_string(i) : std::string(40, static_cast<char>('a' + i % 26)));
    p.runner->addSecret(added.back());
  }
  EXPECT_EQ(entries(p.runner->secrets), added);
}

TEST(Runner, ChooseWithOneCandidateNeverAsks) {
  PipeRunner p("");
  // JSON output doesn't stand in the way of picking the single candidate.
  p.runner->json = true;
  EXPECT_EQ(p.runner->console.choose("app", {"One"}, {"id-1"}), "id-1");
  EXPECT_EQ(errorOf([&] { p.runner->console.choose("app", {}, {}); }),
            "no app found. Create one in the dashboard or with quillbank apps create");
  EXPECT_EQ(errorOf([&] {
              p.runner->console.choose("project", {"a", "b"}, {"1", "2"});
            }),
            "choose an explicit project ID when multiple projects exist");
}

TEST(Runner, RenderSortsMapsEscapesAndIndentsOnlyForPeople) {
  PipeRunner p("");
  // A braced list whose items are all pairs starting with a string becomes an object, and
  // nlohmann::json keeps its keys sorted, so "a" is printed before "b".
  p.runner->console.render(nlohmann::json{{"b", "<x>"}, {"a", 1}});
  p.runner->json = true;
  p.runner->console.render(nlohmann::json{{"b", "<x>"}, {"a", 1}});
  // Both results are in the one stream: the indented form first, then the compact one. Angle
  // brackets are escaped in both, and both end in a newline.
  EXPECT_EQ(p.out.str(), "{\n  \"a\": 1,\n  \"b\": \"\\u003cx\\u003e\"\n}\n{\"a\":1,\"b\":\"\\u003cx\\u003e\"}\n");
}

// A runner whose standard input is a pseudo-terminal with `input` already typed.
struct PtyRunner {
  testing::PseudoTerminal terminal;
  // Members are initialized in the order they are declared, so terminal has to stay above slave.
  int slave = terminal.openSlave();
  std::ostringstream out, err;
  platform::Context context;
  std::unique_ptr<Runner> runner;
  explicit PtyRunner(const std::string& input) {
    EXPECT_GE(slave, 0);
    // Writing to the master side acts as typing. The text waits in the terminal's input queue
    // until a prompt reads it, so a prompt that flushed pending input while changing modes would
    // lose it.
    EXPECT_EQ(::write(terminal.master(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    runner = std::make_unique<Runner>(context, slave, out, err);
  }
  ~PtyRunner() { ::close(slave); }
};

TEST(Runner, ChooseReadsATrimmedNumberInRange) {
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
    std::string error = errorOf([&] {
      got = p.runner->console.choose("app", {"A", "B", "C"}, {"id-1", "id-2", "id-3"});
    });
    EXPECT_EQ(error.empty() ? got : error, c.want) << c.typed;
    // The list and the prompt appear exactly once in all five cases, so a bad answer ends the
    // choice instead of asking again.
    EXPECT_EQ(p.err.str(), "  1. A (id-1)\n  2. B (id-2)\n  3. C (id-3)\nChoose app number: ");
  }
}

TEST(Runner, ConfirmAcceptsOnlyYesUnderCaseFolding) {
  struct Case {
    // A blank answer is told apart from a refusal: "no" cancels, while spaces alone give the same
    // message as having no terminal.
    std::string typed, error;
  } cases[] = {{"YES\n", ""},
               {"Y\n", ""},
               {"no\n", "cancelled; no changes were applied"},
               {"  \n", "review the plan, then run with --yes to apply it, or use an interactive terminal"}};
  for (auto& c : cases) {
    PtyRunner p(c.typed);
    EXPECT_EQ(errorOf([&] { p.runner->console.confirm("Apply \x1b[1mplan?"); }), c.error) << c.typed;
    // Just the escape byte is dropped from the prompt; the printable "[1m" after it stays.
    EXPECT_EQ(p.err.str(), "Apply [1mplan? [y/N]: ");
  }
}

TEST(Runner, HiddenInputIsRegisteredAndEchoComesBack) {
  PtyRunner p("s3cret value\n");
  EXPECT_EQ(p.runner->console.input("Password", "", true), "s3cret value");
  EXPECT_EQ(entries(p.runner->secrets), std::vector<std::string>{"s3cret value"});
  // With echo off the user's Enter doesn't show, so the prompt writes the line break itself.
  EXPECT_EQ(p.err.str(), "Password: \n");
  // The mode is read from the slave side after the prompt has returned, which shows that echo was
  // restored and not left off for the user's shell.
  termios mode{};
  ASSERT_EQ(::tcgetattr(p.slave, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);

  PtyRunner empty("\n");
  EXPECT_EQ(errorOf([&] { empty.runner->console.input("Password", "", true); }), "Password cannot be empty");
}

}  // namespace
}  // namespace quillbank::cli
