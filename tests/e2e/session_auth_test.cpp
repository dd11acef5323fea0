// Sign-in, status and sign-out from the binary against the scripted service: what only the binary
// shows (standard input, file modes, lock files, the error line and its redaction). The commands'
// other runs are in-process, in tests/cli/commands/auth_test.cpp.
#include <gtest/gtest.h>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

using Fake = QuillBankFake;

const char* kEmail = "dev@example.com";
// The tab sits inside the password, so a login that cut or normalised inner white space would send
// a value that differs from the one given to loginCheck.
const char* kPassword = "correct horse\tbattery";

// Searches the combined output, so a secret counts as leaked wherever the binary printed it. An
// empty secret would be found at position 0 and fail the check, so the values passed here must not
// be empty.
void expectNoSecrets(const RunResult& result, std::initializer_list<std::string> secrets) {
  for (const auto& secret : secrets) {
    EXPECT_EQ(result.all().find(secret), std::string::npos) << "leaked " << secret << " in " << result.all();
  }
}

TEST(SessionAuth, LoginSavesTheLastSessionCookie) {
  TempDir config;
  QuillBankFake fake;
  // The answer sets JSESSIONID twice with another cookie between them. The saved session must be
  // the later value, "second-value"; taking the first match, or simply the first cookie, gives a
  // different profile below.
  fake.server().expect("POST", "/auth/login",
                       Fake::signedIn({"JSESSIONID=first-value; Path=/; HttpOnly", "OTHER=zzz",
                                       "JSESSIONID=second-value; Path=/; Secure"}),
                       Fake::loginCheck(kEmail, kPassword));
  // The line ending is added to the piped text but not to the value in loginCheck, so it must be
  // removed before the request is sent.
  auto result =
      runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", kEmail, "--password-stdin"},
                    {}, std::string(kPassword) + "\r\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "{\n  \"api\": \"" + fake.origin() + "\",\n  \"email\": \"dev@example.com\",\n" +
                            "  \"next\": \"quillbank setup apple\",\n  \"profile\": \"staging\",\n" +
                            "  \"status\": \"signed_in\"\n}\n");
  // The whole text is compared, so key order, indentation and the final newline are fixed as well
  // as the values.
  EXPECT_EQ(readFile(config.file("staging.json")), "{\n  \"api\": \"" + fake.origin() +
                                                       "\",\n  \"session\": \"second-value\",\n" +
                                                       "  \"email\": \"dev@example.com\"\n}\n");
  // The profile holds a live session, so only its owner may read or write it, and only the owner
  // may enter the directory.
  EXPECT_EQ(fileMode(config.file("staging.json")), 0600u);
  EXPECT_EQ(fileMode(config.path()), 0700u);
  EXPECT_FALSE(fileExists(config.file("staging.json.lock")));
  expectNoSecrets(result, {kPassword, "second-value", "first-value"});
  fake.verify();
}

TEST(SessionAuth, PipedPasswordBounds) {
  // Only trailing CR/LF go; inner ones and other white space stay. 16,384 bytes is the most.
  struct Case {
    std::string piped;
    std::string sent;
  } cases[] = {
      {" pass word \r\n\r\n", " pass word "},
      {"a\r\nb\n", "a\r\nb"},
      {std::string(16384, 'p'), std::string(16384, 'p')},
  };
  // Each case gets a new config directory and fake, so a profile saved by one case cannot
  // influence the next.
  for (const auto& c : cases) {
    TempDir config;
    QuillBankFake fake;
    fake.server().expect("POST", "/auth/login", Fake::signedIn({"JSESSIONID=s"}), Fake::loginCheck(kEmail, c.sent));
    // QUILLBANK_PASSWORD is set to a wrong value on purpose: with --password-stdin the piped text
    // must win over the environment.
    auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--password-stdin"},
                                {{"QUILLBANK_EMAIL", kEmail}, {"QUILLBANK_PASSWORD", "ignored"}}, c.piped);
    EXPECT_EQ(result.status, 0) << result.err;
    fake.verify();
  }

  TempDir config;
  // No login answer is scripted on this fake, because both runs below must stop before they send a
  // request.
  QuillBankFake fake;
  // One byte over the limit is a read error; the password is not cut to 16,384 bytes and sent.
  auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--password-stdin"},
                              {{"QUILLBANK_EMAIL", kEmail}}, std::string(16385, 'p'));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: could not read password from stdin\n");

  // After the trailing CR and LF are removed nothing is left, which counts as a missing password.
  // The environment variable is still not used as a fallback.
  result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--password-stdin"},
                         {{"QUILLBANK_EMAIL", kEmail}, {"QUILLBANK_PASSWORD", "not consulted"}}, "\r\n");
  EXPECT_EQ(result.err,
            "Error: QuillBank password is required; supply the documented flag/environment variable or run in an "
            "interactive terminal\n");
  EXPECT_FALSE(fileExists(config.file("staging.json")));
  fake.verify();
}

TEST(SessionAuth, WrongPasswordNeverShowsThePassword) {
  TempDir config;
  QuillBankFake fake;
  // The service's own text, "bad credentials", does not appear in the exact error line expected
  // below; a 401 becomes the advice to sign in again.
  fake.server().expect("POST", "/auth/login", jsonResponse(R"({"error":"bad credentials"})", 401));
  auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", kEmail},
                              {{"QUILLBANK_PASSWORD", kPassword}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Sign in again with quillbank auth login.\n");
  expectNoSecrets(result, {kPassword});
  EXPECT_FALSE(fileExists(config.file("staging.json")));
  fake.verify();
}

// Under --json a refusal is the error line as JSON.
TEST(SessionAuth, StatusRefusedUnderJsonIsAJsonErrorLine) {
  TempDir config;
  QuillBankFake fake;
  fake.writeSignedInProfile(config.path(), "staging", QuillBankFake::kProjectID, QuillBankFake::kAppID);
  fake.expect("GET", "/auth/account", jsonResponse("", 401));
  auto result = runWithConfig(config.path(), {"auth", "status", "--json"});
  EXPECT_EQ(result.err, "{\"error\":\"Sign in again with quillbank auth login.\"}\n");
  fake.verify();
}

// 204 and 401 both end signed out with the profile deleted, since a session the service no longer
// accepts needs no further sign-out. A 500 leaves the outcome unknown, so the profile stays and
// the exit status is 1.
TEST(SessionAuth, LogoutOutcomes) {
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
    // The lock file must be gone after the failed sign-out too, not just after the successful
    // ones.
    EXPECT_FALSE(fileExists(config.file("staging.json.lock")));
    expectNoSecrets(result, {fake.session()});
    fake.verify();
  }
}

}  // namespace
}  // namespace quillbank::testing
