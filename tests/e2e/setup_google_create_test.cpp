// `setup google` without a key file, from the binary against the Google and QuillBank fakes: the
// access-token path that never starts a browser, refusals whose echoed secrets the error line
// redacts, the browser sign-in with a curl browser, a failing browser with the printed link followed
// by hand, and headless Chromium. Reused accounts and the refusals before any Google request run in
// this process (tests/cli/setup/google_credentials_test.cpp).
#include <unistd.h>

#include "e2e/google_support.h"

namespace quillbank::testing {
namespace {

// The developer ID sits inside the path. Tests pass the whole URL as --developer-account, and the
// first test expects the bare 4975136220145678123 back as "Play account", so the command has to
// take the ID out of the URL.
constexpr const char* kConsoleURL = "https://play.google.com/console/u/0/developers/4975136220145678123/app-list";

// A signed-in setup with a Google fake beside the QuillBank one. A test scripts both fakes first,
// then runs the binary with args() and env() or signInEnv(), and ends with verify(), which holds
// the run against both scripts.
struct GoogleSetup : SetupFixture {
  GoogleFake google;
  TempDir browser;
  std::string email = GoogleFake::accountEmail(Fake::kAppID);
  // Built from email, so it must stay declared below it: members are initialized in declaration
  // order, and the other way round this would read a string that does not exist yet.
  std::string key = GoogleFake::keyFile(email);

  // The list holds --yes, so no run waits for the confirmation. Extra flags go after the fixed
  // ones.
  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> all = {
        "setup",     "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject, "--developer-account",
        kConsoleURL, "--yes"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // The fake's origin is set last and replaces any value passed in extra, so Google requests of
  // the run go to the fake. Fake::env then adds what the QuillBank side needs for this config
  // directory.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra["QUILLBANK_GOOGLE_API_URL"] = google.origin();
    return Fake::env(config.path(), extra);
  }

  // The sign-in variant of env(): it names the OAuth client the Google fake knows and the program
  // to start as the browser. The log lies in the browser directory, where tests read back what the
  // browser was answered.
  std::map<std::string, std::string> signInEnv(const std::string& browserProgram,
                                               std::map<std::string, std::string> extra = {}) {
    extra["QUILLBANK_GOOGLE_CLIENT_ID"] = GoogleFake::kClientID;
    extra["QUILLBANK_GOOGLE_CLIENT_SECRET"] = GoogleFake::kClientSecret;
    extra["BROWSER"] = browserProgram;
    extra["FAKE_BROWSER_LOG"] = browser.file("log");
    return env(extra);
  }

  // The final PUT, which must carry the key file exactly as Google gave it.
  void expectSave() {
    fake.expect("PUT", Fake::appPath() + "/store-connections/google",
                jsonResponse(connection("google", "managed", "quillbank-…").dump()),
                [this](const FakeRequest& request) {
                  // Both sides are compared as parsed JSON, so spacing in the key file does not
                  // matter. The body must carry the key file as a JSON object; the same text sent
                  // as a string would not be equal.
                  EXPECT_EQ(Json::parse(request.body)["service_account_json"], Json::parse(key));
                });
  }

  // Unlike runAtTerminal, this takes the full environment and scripts no typed input, so the
  // arguments must answer whatever would be asked. The 60 seconds leave room for a browser to
  // start and follow the redirects.
  RunResult atTerminal(std::vector<std::string> arguments, std::map<std::string, std::string> environment) {
    RunOptions options;
    options.args = std::move(arguments);
    options.env = std::move(environment);
    options.pty = true;
    options.timeout = std::chrono::seconds(60);
    return testing::run(options);
  }

  // Call it after the run, for failed runs too, since refusals and cancelled sign-ins must not
  // leak either. The private key is taken from the parsed file because JSON writes its line breaks
  // as \n escapes; parsing restores the real lines, which expectNoKeyIn checks one by one.
  void verify(const RunResult& result) {
    fake.verify();
    google.server().verify();
    expectNoGoogleSecretIn(result);
    expectNoKeyIn(result, Json::parse(key)["private_key"].get<std::string>());
  }
};

void expectSaved(const RunResult& result) {
  // A fatal assertion here leaves only this helper, not the calling test. It keeps a failed run,
  // whose stdout may not be JSON, from reaching the parse below.
  ASSERT_EQ(result.status, 0) << result.all();
  Json document = Json::parse(result.out);
  EXPECT_EQ(document["status"], "credential_saved");
  EXPECT_EQ(document["app"], Fake::kAppID);
}

// Scripts the full provisioning for an app that has no service account yet: enable the APIs,
// create the account, the Play user and its grant, strip, make the key, save. BROWSER names a
// program that does not exist, so a run that relied on one could not pass.
TEST(SetupGoogleCreate, AccessTokenPathCreatesGrantsAndSavesWithoutPromptsOrBrowser) {
  GoogleSetup s;
  s.expectResolveAndConnections();
  s.google.expectEnable(1);  // one real poll
  s.google.expectAccount(Fake::kAppID, false);
  s.google.expectUsers();
  s.google.expectCreateUser(s.email);
  s.google.expectCreateGrant(s.email, Fake::kPackageName);
  s.google.expectStrip(s.email);
  s.google.expectKey(s.email, s.key);
  s.expectSave();
  auto result =
      s.run(s.args({"--no-input"}),
            s.env({{"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}, {"BROWSER", "/nonexistent/browser"}}));
  expectSaved(result);
  EXPECT_NE(result.err.find("Cloud project: demo-project-123\nPlay account: 4975136220145678123\nPackage: "
                            "com.example.demo\nService account: " +
                            s.email + "\n"),
            std::string::npos)
      << result.err;
  // Progress notes belong on stderr. Stdout has to stay a single JSON document, which expectSaved
  // parses whole.
  for (const char* note : {"Enabling the required Google APIs…", "Granting package access in Play Console…",
                           "Creating the service-account key…"}) {
    EXPECT_NE(result.err.find(note), std::string::npos) << note;
  }
  EXPECT_EQ(result.err.find("Opening Google sign-in"), std::string::npos);
  s.verify(result);
}

TEST(SetupGoogleCreate, GoogleRefusalsReadAsSentencesWithEchoedSecretsRedacted) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument because the table is built before any fixture exists; the
    // loop makes a new one for each case.
    std::function<void(GoogleSetup&)> script;
    std::string message;
  };
  // Stands in Google's refusal text as a peer's echo of the token. The expected messages hold the
  // same words with the token replaced: "(request had token [redacted])".
  std::string echoed = std::string(" (request had token ") + GoogleFake::kAccessToken + ")";
  std::vector<Case> cases = {
      {"terms",
       [&](GoogleSetup& s) {
         s.google.expectEnableRefused(403,
                                      "Please accept the terms of service at "
                                      "https://console.developers.google.com/terms/cloud and retry" +
                                          echoed);
       },
       "Error: enable APIs: a Google API terms of service must be accepted at "
       "https://console.developers.google.com/terms/cloud: googleapi: Error 403: Please accept the terms of "
       "service at https://console.developers.google.com/terms/cloud and retry (request had token [redacted]), "
       "failedPrecondition\n"},
      {"key policy",
       [&](GoogleSetup& s) {
         s.google.expectEnable();
         s.google.expectAccount(Fake::kAppID, true);
         // The user already has a grant for this package with the three permissions, so the script
         // has no user or grant creation and goes straight on to the key request.
         s.google.expectUsers(
             Json::array({{{"email", s.email},
                           {"grants",
                            {{{"name", "developers/4975136220145678123/users/" + s.email + "/grants/com.example.demo"},
                              {"appLevelPermissions",
                               {"CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA", "CAN_MANAGE_ORDERS"}}}}}}}));
         s.google.expectKeyRefused(s.email, 400, "Key creation is not allowed on this service account." + echoed);
       },
       "Error: create service account key: blocked by Google Cloud organization policy "
       "\"iam.disableServiceAccountKeyCreation\": googleapi: Error 400: Key creation is not allowed on this "
       "service account. (request had token [redacted]), failedPrecondition\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleSetup s;
    s.expectResolveAndConnections();
    c.script(s);
    auto result = s.run(s.args(), s.env({{"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}}));
    EXPECT_EQ(result.status, 1);
    // Guards the subtraction below: with stderr shorter than the message, the unsigned difference
    // would wrap and substr would throw.
    ASSERT_GE(result.err.size(), c.message.size()) << result.err;
    // Only the tail is compared, since progress lines may come first. The message ends in a
    // newline, so nothing may follow it either.
    EXPECT_EQ(result.err.substr(result.err.size() - c.message.size()), c.message) << result.err;
    s.verify(result);
  }
}

TEST(SetupGoogleCreate, BrowserSignInAtATerminalWithACurlBrowser) {
  GoogleSetup s;
  s.expectResolveAndConnections();
  // The browser follows the link twice: the second callback is shown the signed-in page and dropped.
  s.google.expectAuthorize().expectAuthorize();
  s.google.expectTokenExchange().expectUserinfo();
  s.google.expectProvisioning(Fake::kAppID, Fake::kPackageName, s.key);
  s.expectSave();
  // The client file has the ID and secret under "installed", the layout Google uses for desktop
  // OAuth clients.
  std::string client = s.writeKey(
      "client.json",
      Json{{"installed", {{"client_id", GoogleFake::kClientID}, {"client_secret", GoogleFake::kClientSecret}}}}.dump());
  auto result = s.atTerminal(s.args({"--oauth-client", client}),
                             s.signInEnv(writeCurlBrowser(s.browser),
                                         {{"FAKE_BROWSER_TIMES", "2"}, {"QUILLBANK_GOOGLE_CLIENT_ID", "ignored"}}));
  expectSaved(result);
  // The fake browser logs one status line per visit, so two visits that both got the page give
  // "200" twice.
  EXPECT_EQ(readFile(s.browser.file("log")), "200\n200\n");
  for (const char* page : {"log.page0", "log.page1"}) {
    EXPECT_EQ(readFile(s.browser.file(page)),
              "<html><body style=\"font-family:system-ui;padding:2rem\"><p>Signed in to Google — you may close "
              "this tab and return to your terminal.</p></body></html>");
  }
  EXPECT_NE(result.err.find("Opening Google sign-in in your browser…\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Google sign-in complete. The OAuth token stays in this process.\n"), std::string::npos);
  // The link is the fallback for a browser that fails, so it must not appear when one was started.
  EXPECT_EQ(result.err.find("Open this Google authorization link"), std::string::npos);
  s.verify(result);
}

// A callback with the right state ends the sign-in even when it brings no code, and the browser
// still gets a 200. One with a wrong state gets a 400 and the command goes on waiting, so the
// granted visit after it completes the sign-in.
TEST(SetupGoogleCreate, CallbacksThatEndOrDoNotEndTheSignIn) {
  struct Case {
    const char* name;
    // One entry per browser visit, in order. Its size also becomes FAKE_BROWSER_TIMES, so the
    // script and the browser agree on the number of visits.
    std::vector<GoogleFake::Consent> consents;
    std::string log;
    std::string message;  // empty: the sign-in completes
  };
  std::vector<Case> cases = {
      {"declined", {GoogleFake::Consent::declined}, "200\n", "Error: google authorization was declined\n"},
      {"missing code", {GoogleFake::Consent::missingCode}, "200\n", "Error: callback missing 'code' parameter\n"},
      {"wrong state", {GoogleFake::Consent::wrongState, GoogleFake::Consent::granted}, "400\n200\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleSetup s;
    s.expectResolveAndConnections();
    for (auto consent : c.consents) s.google.expectAuthorize(consent);
    // Token exchange, provisioning and saving are scripted only for the sign-in that completes;
    // the two failing cases must end before them.
    if (c.message.empty()) {
      s.google.expectTokenExchange().expectUserinfo();
      s.google.expectProvisioning(Fake::kAppID, Fake::kPackageName, s.key);
      s.expectSave();
    }
    auto result = s.atTerminal(s.args(), s.signInEnv(writeCurlBrowser(s.browser),
                                                     {{"FAKE_BROWSER_TIMES", std::to_string(c.consents.size())}}));
    EXPECT_EQ(readFile(s.browser.file("log")), c.log);
    if (c.message.empty()) {
      expectSaved(result);
      EXPECT_EQ(readFile(s.browser.file("log.page0")), "Invalid authorization callback");
    } else {
      EXPECT_EQ(result.status, 1);
      // Takes stderr from the last "Error:" to its end. If there is none, rfind gives npos, substr
      // throws, and the test fails.
      EXPECT_EQ(result.err.substr(result.err.rfind("Error:")), c.message);
    }
    s.verify(result);
  }
}

TEST(SetupGoogleCreate, AFailedBrowserPrintsTheLinkAndTheSignInCompletesByHand) {
  GoogleSetup s;
  s.expectResolveAndConnections();
  // The user-info request fails with a 500 and the run must still save: the sign-in does not
  // depend on that answer.
  s.google.expectAuthorize().expectTokenExchange().expectUserinfo(500);
  s.google.expectProvisioning(Fake::kAppID, Fake::kPackageName, s.key);
  s.expectSave();
  RunOptions options;
  options.args = s.args();
  options.env = s.signInEnv("false");
  options.timeout = std::chrono::seconds(60);
  std::pair<int, std::string> page;
  // Looks at the stderr collected so far and returns false until the intro and the whole link line
  // have arrived. Output can come in pieces, and without the check for the closing newline a link
  // cut in the middle could be followed.
  auto result = runWatchingErrors(options, [&](const std::string& err) {
    const std::string intro = "Open this Google authorization link on this computer:\n";
    auto at = err.find(intro);
    if (at == std::string::npos) return false;
    auto end = err.find('\n', at + intro.size());
    if (end == std::string::npos) return false;
    std::string url = err.substr(at + intro.size(), end - at - intro.size());
    // rfind with position 0 is a prefix test: the link must start at the fake's authorization
    // page.
    EXPECT_EQ(url.rfind(s.google.origin() + "/o/oauth2/auth?", 0), 0u) << url;
    page = followByHand(url);
    return true;
  });
  expectSaved(result);
  EXPECT_EQ(page.first, 200);
  EXPECT_NE(page.second.find("Signed in to Google"), std::string::npos);
  s.verify(result);
}

TEST(SetupGoogleCreate, HeadlessChromiumSignsInThroughTheLoopbackRedirect) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is not installed";
  GoogleSetup s;
  s.expectResolveAndConnections();
  s.google.expectAuthorize().expectTokenExchange().expectUserinfo();
  s.google.expectProvisioning(Fake::kAppID, Fake::kPackageName, s.key);
  // A real browser may ask for a site icon by itself. This route answers that with a 404, apart
  // from the scripted sign-in requests.
  s.google.server().route("GET", "/favicon.ico", [](const FakeRequest&) { return FakeResponse{.status = 404}; });
  s.expectSave();
  auto result = s.atTerminal(
      s.args(), s.signInEnv(writeChromiumBrowser(s.browser),
                            {{"CHROMIUM_HOME", s.browser.path()}, {"CHROMIUM_DOM", s.browser.file("dom.html")}}));
  expectSaved(result);
  // This is the document as Chromium holds it, not the bytes sent: the parser added the empty
  // head, which the pages saved by the curl browser do not have.
  EXPECT_EQ(readFile(s.browser.file("dom.html")),
            "<html><head></head><body style=\"font-family:system-ui;padding:2rem\"><p>Signed in to Google — you "
            "may close this tab and return to your terminal.</p></body></html>\n");
  s.verify(result);
}

}  // namespace
}  // namespace quillbank::testing
