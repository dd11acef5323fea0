// Sign-in, status and sign-out from the binary against the scripted service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

using Json = nlohmann::ordered_json;

const char* kEmail = "dev@example.com";
// The inner spaces and tab must reach the service unchanged, so trimming or splitting the password
// would show in loginCheck.
const char* kPassword = "correct horse\tbattery";

// Asserts a sign-in request: no session cookie, the JSON headers and the exact body.
ScriptedServer::Check loginCheck(const std::string& email, const std::string& password) {
  // The strings are captured by value because the check runs later, when the request arrives and
  // the arguments may be gone.
  return [email, password](const FakeRequest& request) {
    EXPECT_EQ(request.header("Cookie"), "");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "QuillBank-CLI");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // ordered_json compares members in order, so email has to come before password as well as
    // match.
    EXPECT_EQ(Json::parse(request.body), (Json{{"email", email}, {"password", password}}));
  };
}

FakeResponse signedIn(std::vector<std::string> cookies, bool verified = true) {
  FakeResponse response = jsonResponse(verified ? R"({"emailVerified":true,"id":"u1"})" : R"({"emailVerified":false})");
  // Each cookie becomes a header of its own, in the given order, which the test for the last
  // session cookie depends on.
  for (auto& cookie : cookies) response.headers.emplace_back("Set-Cookie", cookie);
  return response;
}

void expectNoSecrets(const RunResult& result, std::initializer_list<std::string> secrets) {
  for (const auto& secret : secrets) {
    EXPECT_EQ(result.all().find(secret), std::string::npos) << "leaked " << secret << " in " << result.all();
  }
}

TEST(SessionAuth, LoginSavesTheLastSessionCookie) {
  TempDir config;
  QuillBankFake fake;
  // The first JSESSIONID, the unrelated OTHER cookie and the attributes after the semicolon must
  // all be dropped, leaving second-value.
  fake.server().expect(
      "POST", "/auth/login",
      signedIn({"JSESSIONID=first-value; Path=/; HttpOnly", "OTHER=zzz", "JSESSIONID=second-value; Path=/; Secure"}),
      loginCheck(kEmail, kPassword));
  // The password is piped with CR LF at the end, while loginCheck expects it without them.
  auto result =
      runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", kEmail, "--password-stdin"},
                    {}, std::string(kPassword) + "\r\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Without --json the answer is indented, and with no --profile the name is staging.
  EXPECT_EQ(result.out, "{\n  \"api\": \"" + fake.origin() + "\",\n  \"email\": \"dev@example.com\",\n" +
                            "  \"next\": \"quillbank setup apple\",\n  \"profile\": \"staging\",\n" +
                            "  \"status\": \"signed_in\"\n}\n");
  EXPECT_EQ(readFile(config.file("staging.json")), "{\n  \"api\": \"" + fake.origin() +
                                                       "\",\n  \"session\": \"second-value\",\n" +
                                                       "  \"email\": \"dev@example.com\"\n}\n");
  EXPECT_EQ(fileMode(config.file("staging.json")), 0600u);
  EXPECT_EQ(fileMode(config.path()), 0700u);
  // No lock file may stay behind beside the profile once the command ends.
  EXPECT_FALSE(fileExists(config.file("staging.json.lock")));
  expectNoSecrets(result, {kPassword, "second-value", "first-value"});
  fake.verify();
}

TEST(SessionAuth, LoginReplacesTheSessionRevokesTheOldOneAndDropsDefaults) {
  TempDir config;
  QuillBankFake fake("old-session");
  // The saved project and app give the sign-in something to drop; the exact comparison with the
  // new profile below fails if either remains.
  fake.writeSignedInProfile(config.path(), "work", QuillBankFake::kProjectID, QuillBankFake::kAppID);
  // loginCheck also proves that the old session's cookie is not sent with the sign-in itself; it
  // goes only with the logout that follows.
  fake.server().expect("POST", "/auth/login", signedIn({"JSESSIONID=new-session"}), loginCheck("me@example.com", "pw"));
  fake.expect("POST", "/auth/logout", jsonResponse("", 204));  // with the old session's cookie
  // No --api-url is given: the address comes from the saved work profile.
  auto result = runWithConfig(config.path(), {"auth", "login", "--json", "--profile", "work"},
                              {{"QUILLBANK_EMAIL", "me@example.com"}, {"QUILLBANK_PASSWORD", "pw"}});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            R"({"api":")" + fake.origin() +
                R"(","email":"me@example.com","next":"quillbank setup apple","profile":"work","status":"signed_in"})"
                "\n");
  auto profile = Json::parse(readFile(config.file("work.json")));
  EXPECT_EQ(profile, (Json{{"api", fake.origin()}, {"session", "new-session"}, {"email", "me@example.com"}}));
  fake.verify();
}

TEST(SessionAuth, EmailFlagWinsOverEnvironment) {
  TempDir config;
  QuillBankFake fake;
  // Only the flag's address satisfies loginCheck, so using the environment's would fail here.
  fake.server().expect("POST", "/auth/login", signedIn({"JSESSIONID=s"}), loginCheck("flag@example.com", "pw"));
  auto result =
      runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", "flag@example.com"},
                    {{"QUILLBANK_EMAIL", "env@example.com"}, {"QUILLBANK_PASSWORD", "pw"}});
  EXPECT_EQ(result.status, 0) << result.err;
  fake.verify();
}

TEST(SessionAuth, PipedPasswordBounds) {
  // Only trailing CR/LF go; inner ones and other white space stay. 16,384 bytes is the most.
  struct Case {
    // piped is what goes in on standard input and sent is what the request must hold. In the
    // second case "a\r\nb\n" loses its final newline but keeps the CR LF in the middle.
    std::string piped;
    std::string sent;
  } cases[] = {
      {" pass word \r\n\r\n", " pass word "},
      {"a\r\nb\n", "a\r\nb"},
      {std::string(16384, 'p'), std::string(16384, 'p')},
  };
  for (const auto& c : cases) {
    TempDir config;
    QuillBankFake fake;
    fake.server().expect("POST", "/auth/login", signedIn({"JSESSIONID=s"}), loginCheck(kEmail, c.sent));
    // QUILLBANK_PASSWORD is set too, and the request must still carry the piped text:
    // --password-stdin wins.
    auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--password-stdin"},
                                {{"QUILLBANK_EMAIL", kEmail}, {"QUILLBANK_PASSWORD", "ignored"}}, c.piped);
    EXPECT_EQ(result.status, 0) << result.err;
    fake.verify();
  }

  TempDir config;
  QuillBankFake fake;
  // One byte over the limit is an error, not a cut-off password. Nothing is scripted on this fake,
  // so neither of the two runs is expected to send a request.
  auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--password-stdin"},
                              {{"QUILLBANK_EMAIL", kEmail}}, std::string(16385, 'p'));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: could not read password from stdin\n");

  // Trimming CR LF leaves an empty password. That counts as missing, and the environment's
  // password does not step in.
  result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--password-stdin"},
                         {{"QUILLBANK_EMAIL", kEmail}, {"QUILLBANK_PASSWORD", "not consulted"}}, "\r\n");
  EXPECT_EQ(result.err,
            "Error: QuillBank password is required; supply the documented flag/environment variable or run in an "
            "interactive terminal\n");
  EXPECT_FALSE(fileExists(config.file("staging.json")));
  fake.verify();
}

TEST(SessionAuth, MissingEmailNamesTheValue) {
  TempDir config;
  // No service is running for this test: the missing email must be reported before a request is
  // tried.
  auto result = runWithConfig(config.path(), {"auth", "login", "--no-input"}, {{"QUILLBANK_PASSWORD", "pw"}});
  EXPECT_EQ(result.err,
            "Error: QuillBank email is required; supply the documented flag/environment variable or run in an "
            "interactive terminal\n");
}

TEST(SessionAuth, AnswerWithoutSessionLeavesTheProfileAlone) {
  TempDir config;
  QuillBankFake fake("kept-session");
  fake.writeSignedInProfile(config.path(), "staging", QuillBankFake::kProjectID);
  std::string before = readFile(config.file("staging.json"));
  // Three ways to have no session: no cookie at all, an empty value, and names that only resemble
  // JSESSIONID. The last shows that the match is case-sensitive and covers the whole name.
  for (auto cookies : {std::vector<std::string>{}, std::vector<std::string>{"JSESSIONID=; Path=/"},
                       std::vector<std::string>{"jsessionid=lower", "XJSESSIONID=x"}}) {
    fake.server().expect("POST", "/auth/login", signedIn(cookies));
    auto result = runWithConfig(config.path(), {"auth", "login", "--email", kEmail}, {{"QUILLBANK_PASSWORD", "pw"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: sign-in response did not contain a session\n");
    // The file must stay identical, so a failed sign-in costs the user neither the old session nor
    // the default project.
    EXPECT_EQ(readFile(config.file("staging.json")), before);
  }
  fake.verify();
}

TEST(SessionAuth, WrongPasswordNeverShowsThePassword) {
  TempDir config;
  QuillBankFake fake;
  fake.server().expect("POST", "/auth/login", jsonResponse(R"({"error":"bad credentials"})", 401));
  auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", kEmail},
                              {{"QUILLBANK_PASSWORD", kPassword}});
  EXPECT_EQ(result.status, 1);
  // The message is the CLI's own; the service's "bad credentials" text is not passed on.
  EXPECT_EQ(result.err, "Error: Sign in again with quillbank auth login.\n");
  expectNoSecrets(result, {kPassword});
  EXPECT_FALSE(fileExists(config.file("staging.json")));
  fake.verify();
}

TEST(SessionAuth, UnverifiedEmailStaysSignedIn) {
  TempDir config;
  // The fake and the sign-in answer must name the same session, because the status request below
  // is expected to carry it.
  QuillBankFake fake("unverified-session");
  fake.server().expect("POST", "/auth/login", signedIn({"JSESSIONID=unverified-session"}, false));
  auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", kEmail},
                              {{"QUILLBANK_PASSWORD", "pw"}});
  // Exit status 1 does not mean the session was lost. The status run below names no address, so it
  // works only if this sign-in saved the profile.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: signed in, but verify your email before continuing with setup\n");

  fake.expect("GET", "/auth/account", jsonResponse(R"({"email":"dev@example.com"})"));
  result = runWithConfig(config.path(), {"auth", "status"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\n  \"api\": \"" + fake.origin() +
                            "\",\n  \"app\": \"\",\n  \"email\": \"dev@example.com\",\n  \"profile\": \"staging\",\n"
                            "  \"project\": \"\",\n  \"status\": \"signed_in\"\n}\n");
  expectNoSecrets(result, {"unverified-session"});
  fake.verify();
}

TEST(SessionAuth, StatusNeedsASessionAndAValidOne) {
  TempDir config;
  QuillBankFake fake;
  // An empty session is caught locally, which is why no request may have been received.
  writeFile(config.file("staging.json"), R"({"api":")" + fake.origin() + R"(","session":"","email":"e"})");
  auto result = runWithConfig(config.path(), {"auth", "status"});
  EXPECT_EQ(result.err, "Error: sign in first with quillbank auth login\n");
  EXPECT_TRUE(fake.server().received().empty());

  fake.writeSignedInProfile(config.path(), "staging", QuillBankFake::kProjectID, QuillBankFake::kAppID);
  fake.expect("GET", "/auth/account", jsonResponse("", 401));
  result = runWithConfig(config.path(), {"auth", "status", "--json"});
  // With --json, errors are JSON objects too, still on standard error.
  EXPECT_EQ(result.err, "{\"error\":\"Sign in again with quillbank auth login.\"}\n");

  // A 204 has no body, so the email printed has to come from the saved profile.
  fake.expect("GET", "/auth/account", jsonResponse("", 204));
  result = runWithConfig(config.path(), {"auth", "status", "--json"});
  EXPECT_EQ(result.out, R"({"api":")" + fake.origin() + R"(","app":")" + QuillBankFake::kAppID +
                            R"(","email":"dev@example.com","profile":"staging","project":")" +
                            QuillBankFake::kProjectID +
                            R"(","status":"signed_in"})"
                            "\n");
  fake.verify();
}

TEST(SessionAuth, LogoutOutcomes) {
  // A 401 means the session is already dead, so sign-out succeeds as with 204. After a 500 the
  // session may still be live, so the profile is kept and the command can be run again.
  struct Case {
    int status;
    int exit;
    std::string err;
    bool profileKept;
  } cases[] = {
      {204, 0, "", false},
      {401, 0, "", false},
      {500, 1, "Error: QuillBank returned HTTP 500. Check the connection status before retrying a write.\n", true},
  };
  // Every outcome starts from a fresh signed-in profile, since a successful sign-out deletes it.
  for (const auto& c : cases) {
    TempDir config;
    QuillBankFake fake;
    fake.writeSignedInProfile(config.path());
    fake.expect("POST", "/auth/logout", jsonResponse("", c.status));
    auto result = runWithConfig(config.path(), {"auth", "logout"});
    EXPECT_EQ(result.status, c.exit) << c.status;
    EXPECT_EQ(result.err, c.err) << c.status;
    EXPECT_EQ(fileExists(config.file("staging.json")), c.profileKept) << c.status;
    if (c.exit == 0) {
      EXPECT_EQ(result.out, "{\n  \"status\": \"signed_out\"\n}\n");
    }
    EXPECT_FALSE(fileExists(config.file("staging.json.lock")));
    expectNoSecrets(result, {fake.session()});
    fake.verify();
  }

  // Without a session nothing is sent, and the file (with its defaults) still goes.
  TempDir config;
  writeFile(config.file("staging.json"),
            R"({"api":"https://quillbank.example","session":"","email":"","project":"p"})");
  auto result = runWithConfig(config.path(), {"auth", "logout", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"status\":\"signed_out\"}\n");
  EXPECT_FALSE(fileExists(config.file("staging.json")));
}

}  // namespace
}  // namespace quillbank::testing
