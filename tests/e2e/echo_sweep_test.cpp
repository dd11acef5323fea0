// Peers and files that hold a secret inside a broken answer, driven through the real binary on
// every path that reads one: each run fails with its own sentence, and no part of the secret
// reaches standard output or standard error, with --json or without. The echoes are cut short on
// purpose: a parser that quotes what it last read would show a fragment, which the redaction of
// whole secrets cannot catch.
#include <functional>

#include "e2e/google_support.h"
#include "e2e/purchases_support.h"
#include "e2e/setup_support.h"
#include "fakes/apple_fake.h"
#include "fakes/leak_check.h"
#include "fakes/revenuecat_fake.h"
#include "platform/crypto.h"

namespace quillbank::testing {
namespace {

// All but the last two bytes of a secret, so that the echo is not the secret as registered.
std::string cut(const std::string& secret) { return secret.substr(0, secret.size() - 2); }

// The output mode goes after the arguments of the path, and an empty mode leaves them as they
// were. `args` is a copy, so the caller's list does not grow between the two runs.
std::vector<std::string> withMode(std::vector<std::string> args, const std::vector<std::string>& mode) {
  args.insert(args.end(), mode.begin(), mode.end());
  return args;
}

// One path: what it must say, what it must not show, and a run in an output mode ({} or
// {"--json"}) against fresh fakes.
struct Sweep {
  // Names the failing path in the test's trace, with " with --json" added for the second mode.
  std::string name;
  // Looked for as a substring of the run's whole output. Where it stops at "at byte", the offset
  // is left open because it depends on the length of the cut answer.
  std::string error;
  // Listed whole, not in the cut form that the peer sends. The test looks for parts of these.
  std::vector<std::string> secrets;
  // The test calls this twice, once for each mode, so fixtures and scripted answers are made
  // inside the call. Shared ones would carry state from the first run into the second.
  std::function<RunResult(const std::vector<std::string>& mode)> run;
};

// `setup google` with a given access token up to the key creation, whose answer is `keyAnswer`.
RunResult googleKeyCreation(const std::vector<std::string>& mode, const FakeResponse& keyAnswer) {
  SetupFixture s;
  GoogleFake google;
  std::string email = GoogleFake::accountEmail(Fake::kAppID);
  // The QuillBank steps and all Google steps must be scripted before `s.run`, because the binary
  // starts asking as soon as it is launched.
  s.expectResolveAndConnections();
  google.expectEnable();
  google.expectAccount(Fake::kAppID, true);
  // The user listing already holds the service account with a grant on this package. No step that
  // adds a user or a grant is scripted, so the key creation is the next request the fake is ready
  // for.
  Json grant{{"name", "developers/" + std::string(GoogleFake::kDeveloperID) + "/users/" + email + "/grants/" +
                          Fake::kPackageName},
             {"appLevelPermissions", {"CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA", "CAN_MANAGE_ORDERS"}}};
  google.expectUsers(Json::array({{{"email", email}, {"grants", {grant}}}}));
  google.expectApi("POST", "/v1/projects/" + std::string(GoogleFake::kProject) + "/serviceAccounts/" + email + "/keys",
                   keyAnswer);
  auto result = s.run(withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject,
                                "--developer-account", GoogleFake::kDeveloperID, "--yes"},
                               mode),
                      Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()},
                                                  {"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}}));
  google.server().verify();
  return result;
}

// `setup google` whose enable answer is `answer`.
RunResult googleEnable(const std::vector<std::string>& mode, const FakeResponse& answer) {
  SetupFixture s;
  GoogleFake google;
  s.expectResolveAndConnections();
  // This is the sole Google step scripted, so the run has to end on the enable answer. Nothing
  // here would answer a later request.
  google.expectApi("POST", "/v1/projects/" + std::string(GoogleFake::kProject) + "/services:batchEnable", answer,
                   nullptr, false);
  return s.run(withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject,
                         "--developer-account", GoogleFake::kDeveloperID, "--yes"},
                        mode),
               Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()},
                                           {"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}}));
}

// `setup apple` signed in to the Apple fake; `script` adds the steps after the sign-in's start.
RunResult appleSetup(const std::vector<std::string>& mode, const std::function<void(AppleFake&)>& script) {
  SetupFixture s;
  AppleFake apple;
  s.expectResolveAndConnections();
  // Runs before the binary starts, so the steps the caller adds are in place when the first
  // request arrives.
  script(apple);
  auto env = Fake::env(s.config.path(), apple.env());
  // Apple ID and password come from the fake's own account through the environment, so the sign-in
  // needs no typed input and uses the credentials that the fake holds.
  env["QUILLBANK_APPLE_ID"] = apple.account.email;
  env["QUILLBANK_APPLE_PASSWORD"] = apple.account.password;
  auto result = s.run(withMode({"setup", "apple", "--yes"}, mode), env);
  apple.verify();
  return result;
}

// Taken from a default account and listed as the secret of the Apple paths. It has to equal the
// password of the `AppleFake` that `appleSetup` creates, or the test would look for a string that
// was never sent.
const std::string kApplePassword = AppleFake::Account().password;

// Builds the table of paths. The keys are static, so lambdas without a capture can use them after
// this function returns, and the key listed as a secret is the same one the fake serves. `token`
// is an ordinary local, so the lambdas that need it copy it.
std::vector<Sweep> sweeps() {
  static const std::string kGoogleKey =
      platform::base64Encode(GoogleFake::keyFile(GoogleFake::accountEmail(Fake::kAppID)));
  static const std::string kApplePEM = keys::p256();
  static const std::string kAppleKey = platform::base64Encode(kApplePEM);
  static const std::string kRSA = keys::rsa();
  const std::string token = GoogleFake::kAccessToken;
  return {
      {"a Google key answer cut inside the key material",
       "create service account key: invalid JSON: syntax error at byte",
       {kGoogleKey, token},
       [](const auto& mode) {
         // The answer stops after 300 characters of the encoded key, with neither the string nor
         // the object closed. The parser therefore fails at the end of the input, just after
         // reading key material.
         return googleKeyCreation(
             mode, jsonResponse(std::string(R"({"name":"k","privateKeyData":")") + kGoogleKey.substr(0, 300)));
       }},
      {"a Google key answer echoing most of the token",
       "create service account key: invalid JSON: syntax error at byte",
       {token},
       [token](const auto& mode) {
         // The token loses its last two bytes and the JSON string is never closed, so the text
         // nearest to the syntax error is nearly the whole token.
         return googleKeyCreation(mode, jsonResponse(R"({"name":"k","echo":")" + cut(token)));
       }},
      {"a Google enable answer that is a page echoing the token",
       "enable APIs: invalid JSON: syntax error at byte 1",
       {token},
       [token](const auto& mode) { return googleEnable(mode, jsonResponse(cut(token) + "<br>")); }},
      {"an Apple key download cut inside the key",
       "download Apple in_app_purchase key 7QK2M9XW4B: invalid JSON: syntax error at byte",
       {kAppleKey, kApplePEM, kApplePassword},
       [](const auto& mode) {
         // Sign-in, app lookup and key creation succeed, and the download is the answer that
         // breaks. Its 200 base64 characters decode to 150 bytes, which reaches past the first PEM
         // line into the key. That is why both the encoded and the PEM form are listed as secrets.
         return appleSetup(mode, [](AppleFake& apple) {
           apple.expectSignIn();
           apple.expectAppLookup(Fake::kBundleID, true).expectKeyAccess().expectCreateKey(true);
           apple.server().expect(
               "GET", std::string("/iris/v1/subscriptionKeys/") + AppleFake::kKeyID,
               jsonResponse(std::string(R"({"data":{"attributes":{"privateKey":")") + kAppleKey.substr(0, 200)));
         });
       }},
      {"an Apple session answer echoing most of the password",
       "get App Store Connect session: invalid JSON: syntax error at byte",
       {kApplePassword},
       [](const auto& mode) {
         // The sign-in is scripted step by step instead of through `expectSignIn`, so that the
         // session answer can be the broken one.
         return appleSetup(mode, [](AppleFake& apple) {
           apple.expectConfig();
           apple.expectSRP(200);
           apple.server().expect("GET", "/olympus/v1/session",
                                 jsonResponse(R"({"user":{"emailAddress":")" + cut(apple.account.password)));
         });
       }},
      {"a QuillBank answer echoing most of the session",
       "QuillBank returned an invalid response",
       {Fake::kSession},
       [](const auto& mode) {
         SetupFixture s;
         // The cut session stands where a project id belongs, in a string that never ends, so the
         // failure comes from parsing and not from a missing field.
         s.fake.expect("GET", "/dashboard/projects", jsonResponse(R"({"projects":[{"id":")" + cut(Fake::kSession)));
         return s.run(withMode({"projects", "list"}, mode));
       }},
      {"a RevenueCat answer echoing most of the key",
       "RevenueCat returned an invalid response",
       {"sk_sweep_Wq4zR8tY2uV6"},
       [](const auto& mode) {
         // The same literal is listed as this path's secret above. Change both together, or the
         // test would search for a key that the run never used.
         const std::string key = "sk_sweep_Wq4zR8tY2uV6";
         SetupFixture s;
         RevenueCatFake revenuecat(key);
         revenuecat.addProject("proj1", "Demo");
         s.fake.expectResolveApp();
         // The 21 characters of the key become 19 here, ending in "Y2u" instead of "Y2uV6". A
         // search for the whole key would not find this echo.
         revenuecat.script("/v2/projects/proj1/apps", jsonResponse(R"({"items":[{"id":")" + cut(key)));
         return s.run(withMode({"migrate", "revenuecat", Fake::kAppID, "--source-project", "proj1"}, mode),
                      Fake::env(s.config.path(), {{"QUILLBANK_REVENUECAT_API_KEY", key},
                                                  {"QUILLBANK_REVENUECAT_API_URL", revenuecat.origin()}}));
       }},
      {"a receipt answer echoing most of the app secret",
       "unconfirmed receipt response; resume to retry",
       {ReceiptFake::kSecret},
       [](const auto& mode) {
         purchases_e2e::ImportSetup import;
         import.writeCSV(purchases_e2e::googleCSV({"tok-sweep-1"}));
         import.fake.answer("tok-sweep-1", jsonResponse(R"({"event_id":")" + cut(ReceiptFake::kSecret)));
         return runWithConfig(import.config, withMode(import.applyArgs(), mode),
                              {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
       }},
      {"a profile cut inside the session",
       "profile is invalid; use a new --profile to sign in",
       {Fake::kSession},
       [](const auto& mode) {
         // No fake is started. The profile itself cannot be parsed, so the run has to fail on the
         // file before it has a session to send.
         TempDir config;
         writeFile(config.file("staging.json"), R"({"api":"http://127.0.0.1:9","session":")" + cut(Fake::kSession));
         return runWithConfig(config.path(), withMode({"projects", "list"}, mode));
       }},
      {"a service-account file cut inside the private key",
       "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri",
       {kRSA},
       [](const auto& mode) {
         SetupFixture s;
         s.expectResolveAndConnections();
         std::string file = keys::serviceAccountFile(kRSA);
         // The 200 characters are counted from the start of the marker, which is 16 long. That
         // leaves 184 characters after the key's first line, enough to hold real key material, and
         // the JSON string stays open.
         std::string path = s.writeKey("key.json", file.substr(0, file.find("PRIVATE KEY-----") + 200));
         return s.run(withMode({"setup", "google", "--service-account", path, "--yes"}, mode));
       }},
      {"an OAuth client file cut inside the client secret",
       "--oauth-client must be a Google Desktop app OAuth client JSON file",
       {GoogleFake::kClientSecret},
       [](const auto& mode) {
         SetupFixture s;
         // No step is scripted on this fake, because the client file has to be refused before
         // Google is asked. Its origin is still passed so that a request sent by mistake would go
         // to the loopback fake.
         GoogleFake google;
         s.expectResolveAndConnections();
         std::string path = s.writeKey(
             "client.json", R"({"installed":{"client_id":"id","client_secret":")" + cut(GoogleFake::kClientSecret));
         return s.run(withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject,
                                "--developer-account", GoogleFake::kDeveloperID, "--oauth-client", path, "--yes"},
                               mode),
                      Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()}}));
       }},
  };
}

// Runs the whole table in both output modes. A path passes when it fails in the expected way, with
// its own sentence, and shows no part of its listed secrets.
TEST(EchoSweep, NoPartOfAnEchoedSecretIsShownInEitherOutputMode) {
  for (const Sweep& sweep : sweeps()) {
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
      SCOPED_TRACE(sweep.name + (mode.empty() ? "" : " with --json"));
      RunResult result = sweep.run(mode);
      // Exactly 1 is the ordinary failure status, so a run that succeeds by ignoring the broken
      // answer does not pass.
      EXPECT_EQ(result.status, 1) << result.all();
      EXPECT_NE(result.all().find(sweep.error), std::string::npos) << result.all();
      for (const std::string& secret : sweep.secrets) {
        // Looks for a part and not for the whole, because the echoes are cut and a plain search
        // for the full secret would succeed without proving anything.
        EXPECT_EQ(shownPartOf(result.all(), secret), "") << result.all();
      }
    }
  }
}

}  // namespace
}  // namespace quillbank::testing
