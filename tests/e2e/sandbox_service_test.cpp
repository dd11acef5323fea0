// quillbank-sandbox itself: what it refuses to start with, how it presents itself, and the privacy
// of the files it keeps.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "e2e/sandbox_support.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

TEST(SandboxService, RefusesUnsafeOrIncompleteStarts) {
  TempDir dir;
  std::string db = dir.file("sandbox.db");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // Each case should fail for the one reason its message names. "localhost" is refused even though
  // it usually means loopback, because the flag takes a literal address and not a name. The cases
  // that leave out --listen still reach their own complaint, so that flag is not among the
  // required ones.
  std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0", "--db", db}, {}, "--listen must name a literal loopback address"},
      {{"--listen", "localhost:0", "--db", db}, {}, "--listen must name a literal loopback address"},
      {{"--listen", "192.168.1.10:8080", "--db", db}, {}, "--listen must name a literal loopback address"},
      {{"--listen", "127.0.0.1", "--db", db}, {}, "--listen needs HOST:PORT"},
      {{"--listen", "127.0.0.1:70000", "--db", db}, {}, "--listen port needs a whole number from 0 to 65535"},
      {{"--listen", "127.0.0.1:0"}, {}, "--db is required"},
      {{"--db", db, "--seed-account", "dev@example.com"}, {}, "QUILLBANK_SANDBOX_PASSWORD"},
      {{"--db", db, "--seed-account", "dev@example.com"}, {{"QUILLBANK_SANDBOX_PASSWORD", "short"}}, "at least 8"},
      {{"--db", db, "--seed-account", "not-an-email"}, {{"QUILLBANK_SANDBOX_PASSWORD", "long enough"}}, "e-mail"},
      {{"--db", db, "--receipt-faults", "1.5"}, {}, "--receipt-faults needs a share from 0 to 1"},
      {{"--db", db, "--receipt-fault-status", "500"}, {}, "--receipt-fault-status must be 429, 502, 503 or 504"},
      {{"--db", db, "--store-fixture", dir.file("missing.json")}, {}, "could not open the store fixture"},
      {{"--db", db, "--verbose", "x"}, {}, "unknown flag --verbose"},
  };
  // Status 1 is shared by all these refusals, so the message check is what proves that the
  // intended rule stopped the start.
  for (const auto& c : cases) {
    auto result = runSandbox(c.args, c.env);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << "no origin is printed when the sandbox does not start: " << result.out;
  }
}

TEST(SandboxService, SaysWhatItIsAndKeepsItsFilesPrivate) {
  Sandbox sandbox;
  // rfind with position 0 can match only at the start of the string, which makes this a prefix
  // test.
  ASSERT_EQ(sandbox.origin().rfind("http://127.0.0.1:", 0), 0u) << sandbox.origin();
  EXPECT_NE(sandbox.log().find("local stand-in for the QuillBank service"), std::string::npos) << sandbox.log();

  Api api(sandbox.origin());
  auto banner = api.get("/");
  EXPECT_EQ(banner.status, 200);
  EXPECT_NE(banner.raw.find("local stand-in"), std::string::npos);
  auto login = api.login(kEmail, sandbox.password());
  ASSERT_EQ(login.status, 200) << login.raw;
  auto env = login.headers.find("X-QuillBank-Environment");
  ASSERT_NE(env, login.headers.end());
  EXPECT_EQ(env->second, "local-sandbox");

  auto unknown = api.get("/dashboard/nothing-here");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body.value("error", ""), "no such endpoint in the QuillBank sandbox");

  // Mode 0600 lets only the owning user read and write. The key file sits beside the database
  // under the same name plus ".key".
  EXPECT_EQ(fileMode(sandbox.database()), 0600u);
  EXPECT_EQ(fileMode(sandbox.database() + ".key"), 0600u);
  // The log names requests, never the password or the session.
  EXPECT_EQ(sandbox.log().find(sandbox.password()), std::string::npos);
  // The login above has to come first, because it creates the session this search looks for.
  EXPECT_EQ(sandbox.log().find(api.session()), std::string::npos);
  // This reads the raw database file, so the password must not appear in it as plain text.
  EXPECT_EQ(readFile(sandbox.database()).find(sandbox.password()), std::string::npos);
  EXPECT_EQ(sandbox.stop(), 0) << "SIGTERM stops the sandbox cleanly";
}

TEST(SandboxService, DelaysEveryAnswerWhenAsked) {
  Sandbox sandbox({"--delay", "300"});
  Api api(sandbox.origin());
  // The clock starts once the sandbox is up, so its start time is not counted. Only a lower bound
  // is checked, which keeps the test steady on a slow machine.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(api.get("/").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(sandbox.stop(), 0);
}

TEST(SandboxService, TellsHowMuchItServedWhenItStops) {
  Sandbox sandbox;
  {
    // Three requests on one kept-alive connection, then two on connections of their own.
    auto colon = sandbox.origin().rfind(':');
    // The last colon in the origin precedes the port; the first one belongs to "http:".
    httplib::Client kept("127.0.0.1", std::stoi(sandbox.origin().substr(colon + 1)));
    kept.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
      auto answer = kept.Get("/");
      ASSERT_TRUE(answer) << httplib::to_string(answer.error());
      EXPECT_EQ(answer->status, 200);
    }
  }
  Api api(sandbox.origin());
  EXPECT_EQ(api.get("/").status, 200);
  // A request answered with 404 counts as served too, which brings the total to 3 + 1 + 1 = 5
  // requests over 1 + 1 + 1 = 3 connections.
  EXPECT_EQ(api.get("/nowhere").status, 404);
  // The sandbox must be stopped before the log is searched, because the summary is written when it
  // ends.
  EXPECT_EQ(sandbox.stop(), 0);
  EXPECT_NE(sandbox.log().find("quillbank-sandbox: served 5 requests over 3 connections\n"), std::string::npos)
      << sandbox.log();
}

TEST(SandboxService, SignInRefusesWrongPasswordsAndEndsSessions) {
  Sandbox sandbox;
  Api api(sandbox.origin());
  // A wrong password and an unknown address both get 401, and the request after them shows that
  // neither attempt left a usable session.
  EXPECT_EQ(api.login(kEmail, sandbox.password() + "x").status, 401);
  EXPECT_EQ(api.login("nobody@example.com", sandbox.password()).status, 401);
  EXPECT_EQ(api.get("/dashboard/projects").status, 401) << "no session without a sign-in";

  auto login = api.login("DEV@example.com", sandbox.password());
  ASSERT_EQ(login.status, 200) << "e-mail addresses ignore letter case";
  EXPECT_EQ(login.body.value("emailVerified", false), true);
  auto cookie = login.headers.find("Set-Cookie");
  ASSERT_NE(cookie, login.headers.end());
  // HttpOnly keeps the session cookie out of reach of scripts in a browser.
  EXPECT_NE(cookie->second.find("HttpOnly"), std::string::npos);
  // The same request is made before and after the logout, so the later 401 can only come from the
  // session having ended.
  EXPECT_EQ(api.get("/auth/account").status, 200);
  EXPECT_EQ(api.post("/auth/logout", Json::object()).status, 204);
  EXPECT_EQ(api.get("/auth/account").status, 401) << "a signed-out session is gone";
}

TEST(SandboxService, DeclinesToStartWithoutTheKeyOfItsSealedCredentials) {
  Sandbox sandbox;
  Cli cli(sandbox);
  cli.signIn();
  auto app = createProjectAndApp(cli);
  std::string keyFile = cli.file("SubscriptionKey_ABCDE12345.p8");
  writeFile(keyFile, keys::p256());
  // Storing an Apple key gives the database a sealed credential, which is what makes the key file
  // necessary at the next start.
  auto setup = cli.run({"--json", "--yes", "setup", "apple", app.appID, "--key-file", keyFile, "--issuer-id",
                        "69a6de7e-1234-47e3-e053-5b8c7c11a4d1"});
  ASSERT_EQ(setup.status, 0) << setup.all();
  // The sandbox is stopped before its files are changed, since the runs below open the same
  // database.
  sandbox.stop();

  // The key is read before the file is removed so that the second half of the test can put the
  // same content back.
  std::string key = readFile(sandbox.database() + ".key");
  ASSERT_EQ(::unlink((sandbox.database() + ".key").c_str()), 0);
  auto result = runSandbox({"--db", sandbox.database()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("key file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("is missing"), std::string::npos) << result.err;

  // The content is the original key again and only the mode differs: 0644 lets other users read
  // it, so the refusal changes from a missing file to one that is not private.
  writeFile(sandbox.database() + ".key", key, 0644);
  result = runSandbox({"--db", sandbox.database()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("must be private"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
