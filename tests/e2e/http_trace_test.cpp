// QUILLBANK_DEBUG end to end: every client's exchanges show on standard error, standard output
// stays what it is without the trace, and no secret shows even when the peers repeat them.
#include <functional>

#include "e2e/google_support.h"
#include "e2e/purchases_support.h"
#include "fakes/apple_fake.h"
#include "fakes/revenuecat_fake.h"

namespace quillbank::testing {
namespace {

// These strings are handed to the command and to the fakes and later searched for in the output,
// so each must be unusual enough that a match can only mean a leak.
// AShortPasswordLeavesTheAddressWhole uses a value without that property on purpose.
constexpr const char* kPassword = "quill-pass-5e7d1";
constexpr const char* kNewSession = "new-session-c3a9f0";
constexpr const char* kCode = "731946";

// Replaces from left to right, in place. An empty `from` matches at every position, so without the
// early return the loop would never end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One run of a client path: its result, with the run's own addresses and paths replaced so that two
// runs compare, and what the trace must show and hide.
struct Trial {
  // Its `out` and `err` have passed through normalized(); the exit status is as the run left it.
  RunResult result;
  std::vector<std::string> lines;    // must appear on standard error with the trace on
  std::vector<std::string> secrets;  // must appear nowhere
};

Trial normalized(RunResult result, std::vector<std::pair<std::string, std::string>> places,
                 std::vector<std::string> lines, std::vector<std::string> secrets) {
  for (auto& [from, to] : places) {
    replaceAll(result.out, from, to);
    for (auto& line : lines) replaceAll(line, from, to);
  }
  for (auto& [from, to] : places) replaceAll(result.err, from, to);
  return {std::move(result), std::move(lines), std::move(secrets)};
}

// An empty `debug` leaves the variable out altogether instead of setting it to an empty value;
// that is how a trial is run without the trace. The map is taken by value, so the caller's copy is
// unchanged.
std::map<std::string, std::string> withDebug(std::map<std::string, std::string> env, const std::string& debug) {
  if (!debug.empty()) env["QUILLBANK_DEBUG"] = debug;
  return env;
}

// QuillBank sign-in: the password goes out in the body, the session comes back in Set-Cookie, and
// the answer repeats both.
Trial traceQuillbankLogin(const std::string& debug) {
  TempDir config;
  QuillBankFake fake;
  // The raw string stops inside the value of "echo"; the password, the session and the closing
  // quote and brace are appended to it. Both secrets therefore sit in the middle of a longer
  // string, where hiding only whole JSON values would miss them.
  FakeResponse answer = jsonResponse(std::string(R"({"emailVerified":true,"echo":"pw )") + kPassword +
                                     " cookie JSESSIONID=" + kNewSession + "\"}");
  answer.headers = {{"Set-Cookie", std::string("JSESSIONID=") + kNewSession + "; Path=/; HttpOnly"}};
  fake.server().expect("POST", "/auth/login", answer);
  auto result =
      runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", "dev@example.com"},
                    withDebug({{"QUILLBANK_PASSWORD", kPassword}}, debug));
  fake.verify();
  // The origin has to be replaced because each trial starts its own fake, and the address may
  // differ between the two runs that are compared.
  return normalized(std::move(result), {{fake.origin(), "ORIGIN"}},
                    {"> POST " + fake.origin() + "/auth/login\n", "< HTTP/1.1 200\n", "< Set-Cookie: [redacted]\n"},
                    {kPassword, kNewSession});
}

// A signed-in QuillBank call: the session cookie goes out, and the answer repeats it.
Trial quillbankSession(const std::string& debug) {
  TempDir config;
  QuillBankFake fake;
  // The profile in the config directory supplies the session, so this run needs neither a login
  // exchange nor a password.
  fake.writeSignedInProfile(config.path());
  // The added "debug" member puts the session into a response body, so hiding the Cookie header
  // alone would not be enough to pass.
  Json projects = {{"projects", Json::array({QuillBankFake::project()})},
                   {"debug", std::string("cookie JSESSIONID=") + QuillBankFake::kSession}};
  fake.expect("GET", "/dashboard/projects", jsonResponse(projects.dump()));
  auto result = runWithConfig(config.path(), {"projects", "list"}, withDebug({}, debug));
  fake.verify();
  return normalized(std::move(result), {{fake.origin(), "ORIGIN"}},
                    {"> GET " + fake.origin() + "/dashboard/projects\n", "> Cookie: [redacted]\n", "< HTTP/1.1 200\n"},
                    {QuillBankFake::kSession});
}

// Receipts: the app secret goes out as the bearer token, and the answer repeats it.
Trial receipts(const std::string& debug) {
  purchases_e2e::ImportSetup setup;
  setup.writeCSV(purchases_e2e::googleCSV({"tok-1"}));
  FakeResponse answer = jsonResponse(std::string(R"({"event_id":"1000","deduplicated":false,"echo":"Bearer )") +
                                     ReceiptFake::kSecret + "\"}");
  // The answer is tied to the token "tok-1", which must be the same as the one in the CSV row
  // above.
  setup.fake.answer("tok-1", answer);
  auto result = runWithConfig(setup.config, setup.applyArgs(),
                              withDebug({{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}}, debug));
  setup.fake.verify();
  // Each trial also has its own temporary directory, so a path printed on standard output would
  // differ between the two runs if it were not replaced by DIR.
  return normalized(
      std::move(result), {{setup.fake.origin(), "ORIGIN"}, {setup.dir.path(), "DIR"}},
      {"> POST " + setup.fake.origin() + "/v1/receipts\n", "> Authorization: [redacted]\n", "< HTTP/1.1 200\n"},
      {ReceiptFake::kSecret});
}

// RevenueCat: the API key goes out as the bearer token, and a refusal repeats it.
Trial revenuecat(const std::string& debug) {
  // One key serves as the fake's key, the command's environment value and the text of the refusal,
  // so the three cannot drift apart.
  const std::string key = "sk_trace_Qw7eR9tY1uI3";
  TempDir config;
  QuillBankFake quillbank;
  quillbank.writeSignedInProfile(config.path());
  quillbank.expectResolveApp();
  RevenueCatFake revenuecat(key);
  revenuecat.addProject("proj1", "Demo");
  // The command is answered with a 500 here, so this trial covers a failing run. It does not check
  // the status itself; the caller only compares the plain run's status with the traced one's.
  revenuecat.script("/v2/projects/proj1/apps", jsonResponse(R"({"message":"bad key )" + key + "\"}", 500));
  RunOptions options;
  options.args = {"migrate", "revenuecat", QuillBankFake::kAppID, "--source-project", "proj1"};
  options.env = QuillBankFake::env(
      config.path(),
      withDebug({{"QUILLBANK_REVENUECAT_API_KEY", key}, {"QUILLBANK_REVENUECAT_API_URL", revenuecat.origin()}}, debug));
  auto result = run(options);
  quillbank.verify();
  // The GET line has no line end, so it matches whether or not a query follows the path. The body
  // line shows that only the key is cut out: "bad key " and the JSON around it must remain.
  return normalized(std::move(result), {{revenuecat.origin(), "RC"}, {quillbank.origin(), "ORIGIN"}},
                    {"> GET " + revenuecat.origin() + "/v2/projects/proj1/apps", "< HTTP/1.1 500\n",
                     "{\"message\":\"bad key [redacted]\"}\n"},
                    {key});
}

// Apple: SRP proofs, the session headers of a two-factor sign-in, the code, the DES cookie and the
// downloaded key; then the key's upload to QuillBank.
Trial apple(const std::string& debug) {
  // The fakes are scripted first, in the order of the exchange: sign-in, second factor, app
  // lookup, key creation and download, then the upload to QuillBank. The same `pem` is what Apple
  // hands out and what is searched for afterwards.
  SetupFixture setup;
  AppleFake apple;
  std::string pem = keys::p256();
  setup.expectResolveAndConnections();
  // The 409 is what turns the sign-in into a two-factor one; the options, code and trust
  // expectations that follow depend on it.
  apple.expectConfig().expectSRP(409);
  apple.expectOptions(Json{{"trustedPhoneNumbers", Json::array({AppleFake::phone(1, "+1 (•••) •••-••12")})},
                           {"securityCode", {{"length", 6}}}});
  apple.expectCode(kCode).expectTrust();
  apple.expectAppLookup(QuillBankFake::kBundleID, true)
      .expectKeyAccess()
      .expectCreateKey(true, std::string("QuillBank ") + std::string(QuillBankFake::kAppID).substr(0, 8))
      .expectDownload(pem);
  setup.fake.expect("PUT", QuillBankFake::appPath() + "/store-connections/apple",
                    jsonResponse(connection("apple", "managed").dump()));
  // The account, its password and the code come from the environment, so the run has no need to
  // ask for them.
  auto env = QuillBankFake::env(setup.config.path(), apple.env());
  env["QUILLBANK_APPLE_ID"] = apple.account.email;
  env["QUILLBANK_APPLE_PASSWORD"] = apple.account.password;
  env["QUILLBANK_APPLE_2FA_CODE"] = kCode;
  auto result = setup.run({"setup", "apple", "--yes"}, withDebug(env, debug));
  apple.verify();
  setup.fake.verify();
  std::vector<std::string> secrets = {apple.account.password, kCode, AppleFake::kSessionID, AppleFake::kSCNT,
                                      "HSARMTKN-1"};
  // Every line of the key's base64 body, which the trace shows most readily.
  for (size_t start = pem.find('\n') + 1, end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
    // Starting after the first line break skips the BEGIN line, and the dashes test skips the END
    // line, as neither is secret. The lines are kept separately because JSON writes a line break
    // as an escape, so a search for the whole key would not find one leaked inside a body.
    if (pem.compare(start, 5, "-----") != 0) secrets.push_back(pem.substr(start, end - start));
  }
  // The entries without a line end are fragments of JSON bodies: the member's name must stay
  // readable while its value is replaced.
  return normalized(std::move(result), {{apple.origin(), "APPLE"}, {setup.fake.origin(), "ORIGIN"}},
                    {"> POST " + apple.authURL() + "/signin/complete?isRememberMeEnabled=false\n", "< HTTP/1.1 409\n",
                     "< X-Apple-ID-Session-Id: [redacted]\n", "< scnt: [redacted]\n", "\"m1\":\"[redacted]\"",
                     "\"code\":\"[redacted]\"", "\"privateKey\":\"[redacted]\"", "\"private_key_pem\":\"[redacted]\""},
                    secrets);
}

// What both Google trials share. The constructor scripts the QuillBank side; a trial then scripts
// `google`, runs with args() and env(), and passes the result to finish(), which checks both fakes
// and builds the Trial.
struct GoogleTrial : SetupFixture {
  GoogleFake google;
  TempDir browser;
  std::string email = GoogleFake::accountEmail(QuillBankFake::kAppID);
  // Built from `email`, and members are initialized in the order they are declared, so `email` has
  // to stay above it.
  std::string key = GoogleFake::keyFile(email);

  GoogleTrial() {
    expectResolveAndConnections();
    fake.expect("PUT", QuillBankFake::appPath() + "/store-connections/google",
                jsonResponse(connection("google", "managed", "quillbank-…").dump()));
  }
  std::vector<std::string> args() const {
    return {"setup",
            "google",
            QuillBankFake::kAppID,
            "--cloud-project",
            GoogleFake::kProject,
            "--developer-account",
            GoogleFake::kDeveloperID,
            "--yes"};
  }
  // The fake's address is written after the caller's values, so it wins over one passed in
  // `extra`.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra, const std::string& debug) {
    extra["QUILLBANK_GOOGLE_API_URL"] = google.origin();
    return QuillBankFake::env(config.path(), withDebug(extra, debug));
  }
  // `lines` holds only what is particular to the trial; the two forms in which the service account
  // key travels are added here, since both trials create and upload one.
  Trial finish(RunResult result, std::vector<std::string> lines) {
    fake.verify();
    google.server().verify();
    std::vector<std::string> secrets = googleSecrets();
    std::string privateKey = Json::parse(key)["private_key"].get<std::string>();
    // Parsing the key file turns its escaped line breaks into real ones, so the first break ends
    // the BEGIN line and the sample is the start of the base64 body. It is kept short so as not to
    // run into the next line break, which the trace would show escaped.
    secrets.push_back(privateKey.substr(privateKey.find('\n') + 1, 40));
    lines.push_back("\"privateKeyData\":\"[redacted]\"");
    lines.push_back("{\"service_account_json\":\"[redacted]\"}");
    return normalized(std::move(result), {{google.origin(), "GOOGLE"}, {fake.origin(), "ORIGIN"}}, lines, secrets);
  }
};

// Google with a given access token: the bearer token out, the created key back, then its upload.
Trial googleToken(const std::string& debug) {
  GoogleTrial t;
  t.google.expectProvisioning(QuillBankFake::kAppID, QuillBankFake::kPackageName, t.key);
  // With the access token in the environment no sign-in takes place, so only the provisioning
  // calls are scripted.
  auto result = t.run(t.args(), t.env({{"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}}, debug));
  return t.finish(std::move(result), {"> Authorization: [redacted]\n", "< HTTP/1.1 200\n"});
}

// Google's browser sign-in: the code, the verifier and the client secret out, the tokens back.
Trial googleBrowser(const std::string& debug) {
  GoogleTrial t;
  t.google.expectAuthorize().expectTokenExchange().expectUserinfo();
  t.google.expectProvisioning(QuillBankFake::kAppID, QuillBankFake::kPackageName, t.key);
  RunOptions options;
  options.args = t.args();
  // The script named by BROWSER follows the authorization URL to the loopback callback, which
  // completes the sign-in without a person.
  options.env = t.env({{"QUILLBANK_GOOGLE_CLIENT_ID", GoogleFake::kClientID},
                       {"QUILLBANK_GOOGLE_CLIENT_SECRET", GoogleFake::kClientSecret},
                       {"BROWSER", writeCurlBrowser(t.browser)},
                       {"FAKE_BROWSER_LOG", t.browser.file("log")}},
                      debug);
  options.pty = true;
  options.timeout = std::chrono::seconds(60);
  auto result = run(options);
  return t.finish(std::move(result),
                  {"> POST " + t.google.origin() + "/token\n", "code=[redacted]", "code_verifier=[redacted]",
                   "client_secret=[redacted]", "\"access_token\":\"[redacted]\"", "\"refresh_token\":\"[redacted]\""});
}

TEST(HttpTraceE2E, EveryClientIsTracedWithoutSecretsAndWithoutChangingStandardOutput) {
  struct Case {
    const char* name;
    std::function<Trial(const std::string& debug)> trial;
  } cases[] = {
      {"QuillBank sign-in", traceQuillbankLogin},
      {"QuillBank session", quillbankSession},
      {"receipts", receipts},
      {"RevenueCat", revenuecat},
      {"Apple", apple},
      {"Google token", googleToken},
      {"Google browser sign-in", googleBrowser},
  };
  // Each case runs twice, with fresh fakes each time. Status and standard output are compared
  // between the runs instead of with fixed values, which also lets a trial that ends in an error
  // take part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trial plain = c.trial("");
    Trial traced = c.trial("api");
    EXPECT_EQ(traced.result.status, plain.result.status) << traced.result.err;
    EXPECT_EQ(traced.result.out, plain.result.out);
    EXPECT_EQ(plain.result.err.find("\n> "), std::string::npos) << "no trace unless asked for";
    for (const auto& line : traced.lines) {
      EXPECT_NE(traced.result.err.find(line), std::string::npos) << line << "\nin:\n" << traced.result.err;
    }
    // Searches standard output and standard error together, after the check above has shown that
    // the trace was really written.
    for (const auto& secret : traced.secrets) {
      EXPECT_EQ(traced.result.all().find(secret), std::string::npos) << "leaked " << secret << ":\n"
                                                                     << traced.result.all();
    }
  }
}

TEST(HttpTraceE2E, AnyOtherSettingShowsOnlyRequestAndStatusLines) {
  for (const char* setting : {"1", "0", "false"}) {
    SCOPED_TRACE(setting);
    Trial trial = traceQuillbankLogin(setting);
    EXPECT_EQ(trial.result.status, 0) << trial.result.err;
    bool on = std::string(setting) == "1";
    // The trailing "* " begins the line after the status, so no header or body line may come
    // between them.
    std::string lines = "> POST ORIGIN/auth/login\n< HTTP/1.1 200\n* ";
    // Searching backwards from position 0 can only match at the very start. The comparison with
    // `on` makes the prefix required for "1" and forbidden for "0" and "false".
    EXPECT_EQ(trial.result.err.rfind(lines, 0) == 0, on) << trial.result.err;
    EXPECT_EQ(trial.result.err.find("Content-Type"), std::string::npos) << trial.result.err;
  }
}

// A three-character password occurs by chance in the loopback address: the trace keeps the address
// whole and hides the password where it stands as a value.
TEST(HttpTraceE2E, AShortPasswordLeavesTheAddressWhole) {
  TempDir config;
  QuillBankFake fake;
  FakeResponse answer = jsonResponse(R"({"emailVerified":true,"echo":"127"})");
  answer.headers = {{"Set-Cookie", std::string("JSESSIONID=") + kNewSession + "; Path=/; HttpOnly"}};
  fake.server().expect("POST", "/auth/login", answer);
  auto result =
      runWithConfig(config.path(), {"auth", "login", "--api-url", fake.origin(), "--email", "dev@example.com"},
                    {{"QUILLBANK_PASSWORD", "127"}, {"QUILLBANK_DEBUG", "api"}});
  fake.verify();
  EXPECT_EQ(result.status, 0) << result.err;
  // The test proves something only if the address contains the password, so it stops here if the
  // fake listens elsewhere.
  ASSERT_EQ(fake.origin().rfind("http://127.0.0.1:", 0), 0u) << fake.origin();
  EXPECT_NE(result.err.find("> POST " + fake.origin() + "/auth/login\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(R"("password":"[redacted]")"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(R"("echo":"[redacted]")"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("[redacted].0.0.1"), std::string::npos) << result.err;
}

// The request line is expected even though no connection is made, followed by a failure note in
// place of a status line, and the password must stay hidden on this path too.
TEST(HttpTraceE2E, AFailedTransferIsTraced) {
  TempDir config;
  std::string origin;
  {
    QuillBankFake gone;  // a loopback port that nothing listens on once the fake is gone
    // Copied out because the fake, and its port with it, is gone at the end of the block.
    origin = gone.origin();
  }
  auto result = runWithConfig(config.path(), {"auth", "login", "--api-url", origin, "--email", "dev@example.com"},
                              {{"QUILLBANK_PASSWORD", kPassword}, {"QUILLBANK_DEBUG", "api"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("> POST " + origin + "/auth/login\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\n* failed after "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Error: could not reach QuillBank"), std::string::npos) << result.err;
  EXPECT_EQ(result.all().find(kPassword), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quillbank::testing
