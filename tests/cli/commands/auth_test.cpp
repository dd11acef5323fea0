// The auth commands: their options as parsed, and their runs against the scripted service.
#include "cli/commands/auth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"
#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;
using testing::jsonResponse;
using testing::readFile;
using testing::TempDir;
using Fake = testing::QuillBankFake;
using Json = nlohmann::ordered_json;

// What the builder of `command` parsed from `args`, written out, or the parser's error ("not run"
// when it printed help instead).
std::string parseAuth(const std::string& command, const std::vector<std::string>& args) {
  // Only the callbacks below overwrite this value, so it survives when execute() returns without
  // reaching the command's action.
  std::string parsed = "not run";
  std::unique_ptr<Command> cmd;
  if (command == "login") {
    // The callbacks write to `parsed` by reference, which holds because the command is built, run
    // and destroyed inside this function. An email that was not given shows as `email=`.
    cmd = newAuthLoginCommand(
        [&](const AuthLoginOptions& o) { parsed = "email=" + o.email + " stdin=" + (o.passwordStdin ? "yes" : "no"); });
  } else if (command == "status") {
    cmd = newAuthStatusCommand([&](const auto&) { parsed = "run"; });
  } else {
    // Any name other than login and status ends up here, so a misspelt command in the table would
    // test logout.
    cmd = newAuthLogoutCommand([&](const auto&) { parsed = "run"; });
  }
  std::ostringstream help;
  // errorOf gives the message of a thrown error, or an empty string when nothing was thrown. The
  // help text is collected but not compared.
  std::string error = errorOf([&] { cmd->execute(args, help); });
  return error.empty() ? parsed : error;
}

// The rows cover both spellings of a value, `--email x` and `--email=x`, and a boolean flag that
// stands alone or takes `=false`. Since `--password` must be unknown, a password cannot be given
// as a flag's value.
TEST(AuthCommands, ParseTheirOptions) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string parsed;
  } cases[] = {
      {"login", {}, "email= stdin=no"},
      {"login", {"--email", "you@example.com", "--password-stdin"}, "email=you@example.com stdin=yes"},
      {"login", {"--password-stdin=false", "--email=a@b"}, "email=a@b stdin=no"},
      {"login", {"--help"}, "not run"},
      {"login", {"--email"}, "flag needs an argument: --email"},
      {"login", {"--password", "pw"}, "unknown flag: --password"},
      {"login",
       {"--password-stdin=maybe"},
       "invalid argument \"maybe\" for \"--password-stdin\" flag: not true or false"},
      {"login", {"you@example.com"}, "unknown command \"you@example.com\" for \"login\""},
      {"status", {}, "run"},
      {"status", {"extra"}, "unknown command \"extra\" for \"status\""},
      {"logout", {}, "run"},
      {"logout", {"--email", "you@example.com"}, "unknown flag: --email"},
  };
  for (const auto& c : cases) {
    // The leading `::` picks GoogleTest's namespace, because a plain `testing` here means the one
    // that holds the fakes.
    EXPECT_EQ(parseAuth(c.command, c.args), c.parsed) << c.command << " " << ::testing::PrintToString(c.args);
  }
}

// Runs the action directly, without parsing. The runner's fields (json, profileName, apiURL,
// noInput) are read during this call, so a test has to set them first. Errors pass through to the
// caller.
void login(InProcess& run, const AuthLoginOptions& options) {
  Runner& r = *run.runner;
  runAuthLogin(run.context, options, r.console, r.session, r.profileName, r.secretSink());
}

void status(InProcess& run) {
  runAuthStatus(run.context, run.runner->console, run.runner->session, run.runner->profileName);
}

// Login receives empty options, so both credentials must come from the environment. The old
// profile has a project and an app, which makes their absence from the new file meaningful.
TEST(AuthCommands, LoginReplacesTheSessionRevokesTheOldOneAndDropsDefaults) {
  TempDir config;
  Fake fake("old-session");
  fake.writeSignedInProfile(config.path(), "work", Fake::kProjectID, Fake::kAppID);
  fake.server().expect("POST", "/auth/login", Fake::signedIn({"JSESSIONID=new-session"}),
                       Fake::loginCheck("me@example.com", "pw"));
  fake.expect("POST", "/auth/logout", jsonResponse("", 204));  // with the old session's cookie
  // These are named objects because the variables must stay set until login has run.
  ScopedEnvironment email("QUILLBANK_EMAIL", "me@example.com"), password("QUILLBANK_PASSWORD", "pw");
  InProcess run(config.path());
  run.runner->json = true;
  run.runner->profileName = "work";
  login(run, {});
  EXPECT_EQ(run.err.str(), "");
  EXPECT_EQ(run.out.str(),
            R"({"api":")" + fake.origin() +
                R"(","email":"me@example.com","next":"quillbank setup apple","profile":"work","status":"signed_in"})"
                "\n");
  // The whole object is compared, so a leftover project or app fails the test. Json is the ordered
  // kind, so the order of the keys counts too.
  auto profile = Json::parse(readFile(config.file("work.json")));
  EXPECT_EQ(profile, (Json{{"api", fake.origin()}, {"session", "new-session"}, {"email", "me@example.com"}}));
  fake.verify();
}

// The two sources name different addresses and loginCheck expects the flag's, so a login that took
// the environment's email would not match.
TEST(AuthCommands, EmailFlagWinsOverEnvironment) {
  TempDir config;
  Fake fake;
  fake.server().expect("POST", "/auth/login", Fake::signedIn({"JSESSIONID=s"}),
                       Fake::loginCheck("flag@example.com", "pw"));
  ScopedEnvironment email("QUILLBANK_EMAIL", "env@example.com"), password("QUILLBANK_PASSWORD", "pw");
  InProcess run(config.path());
  // The fresh directory has no profile to name a server, so the address is set here.
  run.runner->apiURL = fake.origin();
  EXPECT_EQ(errorOf([&] { login(run, {.email = "flag@example.com"}); }), "");
  fake.verify();
}

// An empty variable counts as a missing one. With noInput set, the run has to fail instead of
// prompting for the email.
TEST(AuthCommands, MissingEmailNamesTheValue) {
  TempDir config;
  ScopedEnvironment email("QUILLBANK_EMAIL", ""), password("QUILLBANK_PASSWORD", "pw");
  InProcess run(config.path());
  run.runner->noInput = true;
  EXPECT_EQ(errorOf([&] { login(run, {}); }),
            "QuillBank email is required; supply the documented flag/environment variable or run in an interactive "
            "terminal");
}

// Three answers count as having no session: no cookie at all, a JSESSIONID with an empty value,
// and names that differ in case or merely end in JSESSIONID. The cookie name must therefore match
// exactly.
TEST(AuthCommands, AnswerWithoutSessionLeavesTheProfileAlone) {
  TempDir config;
  Fake fake("kept-session");
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID);
  std::string before = readFile(config.file("staging.json"));
  ScopedEnvironment password("QUILLBANK_PASSWORD", "pw");
  for (auto cookies : {std::vector<std::string>{}, std::vector<std::string>{"JSESSIONID=; Path=/"},
                       std::vector<std::string>{"jsessionid=lower", "XJSESSIONID=x"}}) {
    // The fake and the directory are shared by the rounds, so each one needs its own scripted
    // login, and a profile damaged in one round would also show in the next.
    fake.server().expect("POST", "/auth/login", Fake::signedIn(cookies));
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { login(run, {.email = Fake::kEmail}); }), "sign-in response did not contain a session");
    EXPECT_EQ(readFile(config.file("staging.json")), before);
  }
  fake.verify();
}

TEST(AuthCommands, UnverifiedEmailStaysSignedIn) {
  TempDir config;
  Fake fake("unverified-session");
  fake.server().expect("POST", "/auth/login", Fake::signedIn({"JSESSIONID=unverified-session"}, false));
  {
    // The block ends the first process and unsets the password, so the status run below can only
    // learn the session and the address from the profile on disk. Login therefore has to save the
    // profile before it reports the unverified email.
    ScopedEnvironment password("QUILLBANK_PASSWORD", "pw");
    InProcess run(config.path());
    run.runner->apiURL = fake.origin();
    EXPECT_EQ(errorOf([&] { login(run, {.email = Fake::kEmail}); }),
              "signed in, but verify your email before continuing with setup");
    EXPECT_EQ(run.out.str(), "");
  }

  fake.expect("GET", "/auth/account", jsonResponse(R"({"email":"dev@example.com"})"));
  InProcess run(config.path());
  status(run);
  EXPECT_EQ(run.out.str(), "{\n  \"api\": \"" + fake.origin() +
                               "\",\n  \"app\": \"\",\n  \"email\": \"dev@example.com\",\n  \"profile\": \"staging\",\n"
                               "  \"project\": \"\",\n  \"status\": \"signed_in\"\n}\n");
  // The session value must not reach either stream.
  EXPECT_EQ((run.out.str() + run.err.str()).find("unverified-session"), std::string::npos);
  fake.verify();
}

TEST(AuthCommands, StatusNeedsASessionAndAValidOne) {
  TempDir config;
  Fake fake;
  testing::writeFile(config.file("staging.json"), R"({"api":")" + fake.origin() + R"(","session":"","email":"e"})");
  {
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { status(run); }), "sign in first with quillbank auth login");
    // The empty session has to be noticed before anything is sent.
    EXPECT_TRUE(fake.server().received().empty());
  }

  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID, Fake::kAppID);
  fake.expect("GET", "/auth/account", jsonResponse("", 401));
  {
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { status(run); }), "Sign in again with quillbank auth login.");
  }

  // A 204 has no body, so the email printed below can only come from the saved profile.
  fake.expect("GET", "/auth/account", jsonResponse("", 204));
  InProcess run(config.path());
  run.runner->json = true;
  status(run);
  EXPECT_EQ(run.out.str(), R"({"api":")" + fake.origin() + R"(","app":")" + Fake::kAppID +
                               R"(","email":"dev@example.com","profile":"staging","project":")" + Fake::kProjectID +
                               R"(","status":"signed_in"})"
                               "\n");
  fake.verify();
}

// Without a session nothing is sent, and the file (with its defaults) still goes.
TEST(AuthCommands, LogoutWithoutASessionRemovesTheProfile) {
  TempDir config;
  // The address is a reserved example name with no fake behind it, so a logout that tried to reach
  // the service could not succeed there.
  testing::writeFile(config.file("staging.json"),
                     R"({"api":"https://quillbank.example","session":"","email":"","project":"p"})");
  InProcess run(config.path());
  run.runner->json = true;
  runAuthLogout(run.context, run.runner->console, run.runner->session);
  EXPECT_EQ(run.out.str(), "{\"status\":\"signed_out\"}\n");
  EXPECT_FALSE(testing::fileExists(config.file("staging.json")));
}

}  // namespace
}  // namespace quillbank::cli
