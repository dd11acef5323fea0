// `migrate revenuecat`: its options as parsed, and its runs against the RevenueCat fake and the
// scripted service: apply with the digest, RevenueCat's refusals, a missing key and an unsafe origin.
#include "cli/commands/migrate_revenuecat.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"
#include "fakes/revenuecat_fake.h"

namespace quillbank::cli {
namespace {

using testing::errorOf;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::jsonResponse;
using testing::RevenueCatFake;
using testing::revenueCatPlan;
using Fake = testing::QuillBankFake;
using Json = nlohmann::ordered_json;

// Runs the RevenueCat import between two fakes: one plays RevenueCat as the source, the other
// plays the service that previews and applies. The fixture signs a profile in and adds a source
// project matching the standard app, and `migrate` performs one whole invocation and returns its
// error and output as plain text. The app is resolved before RevenueCat is contacted, so each run
// needs that expectation queued first. Beside the results, the tests watch that the API key
// appears neither in the output nor in requests to the service.
const char* kRevenueCatKey = "sk_e2e_Zq8rT4uVw2xY6aB0cD";
const char* kRevenueCatProject = "proj1";

// What one run showed: the error's message ("" when none), standard output and standard error.
struct RevenueCatRun {
  std::string error, out, err;
  // Joins the three texts so that one search for a secret covers them together.
  std::string all() const { return error + out + err; }
};

TEST(MigrateRevenueCatCommand, ParsesItsOptions) {
  std::ostringstream help;
  std::optional<MigrateRevenueCatOptions> parsed;
  // Resets `parsed` before each parse; otherwise the final check for an empty optional would see
  // the options of an earlier call.
  auto parse = [&](std::vector<std::string> args) {
    parsed.reset();
    return errorOf([&] { newMigrateRevenueCatCommand([&](const auto& o) { parsed = o; })->execute(args, help); });
  };
  EXPECT_EQ(parse({}), "");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->appID, "");
  EXPECT_EQ(parsed->sourceProject, "");
  EXPECT_TRUE(parsed->sourceApps.empty());
  EXPECT_EQ(parsed->output, "");
  EXPECT_FALSE(parsed->apply);
  EXPECT_FALSE(parsed->activateCurrent);

  // `--source-app` can be repeated and also splits on commas, so "a,b" followed by "c" yields
  // three entries in that order.
  EXPECT_EQ(parse({"app-1", "--source-project", "proj1", "--source-app", "a,b", "--source-app", "c", "--output",
                   "out.json", "--apply", "--activate-current"}),
            "");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->appID, "app-1");
  EXPECT_EQ(parsed->sourceProject, "proj1");
  EXPECT_EQ(parsed->sourceApps, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(parsed->output, "out.json");
  EXPECT_TRUE(parsed->apply);
  EXPECT_TRUE(parsed->activateCurrent);

  EXPECT_EQ(parse({"app-1", "app-2"}), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(parse({"--source-project"}), "flag needs an argument: --source-project");
  EXPECT_FALSE(parsed);
}

class MigrateRevenueCat : public ::testing::Test {
 protected:
  // The constructor body relies on the profile directory and both fakes, which exist by then
  // because members are built first, in the order of their declaration below.
  MigrateRevenueCat() : revenuecat_(kRevenueCatKey) {
    quillbank_.writeSignedInProfile(config_.path());
    revenuecat_.addMatchingProject(kRevenueCatProject, Fake::kBundleID, Fake::kPackageName);
  }

  // Points the command at the local fake with the key that fake accepts. Tests copy the result and
  // change one field to provoke a refusal.
  RevenueCatSettings settings() const { return {.apiKey = kRevenueCatKey, .origin = revenuecat_.origin()}; }

  // One invocation of the run for the standard app; `configure` sets its global flags.
  RevenueCatRun migrate(MigrateRevenueCatOptions options, const RevenueCatSettings& settings,
                        const std::function<void(Runner&)>& configure = nullptr) {
    // A new process on the same directory for each call, destroyed on return, so one test can run
    // several invocations in a row.
    InProcess run(config_.path());
    if (configure) configure(*run.runner);
    // Overwrites whatever app the caller put in `options`, so no test here exercises the saved
    // default app.
    options.appID = Fake::kAppID;
    std::string error = errorOf(
        [&] { runMigrateRevenueCat(run.context, options, settings, run.runner->console, run.runner->scope()); });
    // The streams are copied out here because `run` ends with this function.
    return {error, run.out.str(), run.err.str()};
  }

  // Looks for `kRevenueCatKey` in the result and in the bodies and header values the service
  // received so far. Requests to RevenueCat are left out, as the key belongs there.
  void expectNoSecretAnywhere(const RevenueCatRun& result) {
    EXPECT_EQ(result.all().find(kRevenueCatKey), std::string::npos) << result.all();
    for (const auto& request : quillbank_.server().received()) {
      EXPECT_EQ(request.body.find(kRevenueCatKey), std::string::npos) << request.path;
      for (const auto& [name, value] : request.headers)
        EXPECT_EQ(value.find(kRevenueCatKey), std::string::npos) << name;
    }
  }

  testing::TempDir config_;
  Fake quillbank_;
  RevenueCatFake revenuecat_;
};

TEST_F(MigrateRevenueCat, ApplyConfirmsWithTheDigestAndTheSameCatalog) {
  quillbank_.expectResolveApp();
  // Shared pointers, because the callbacks are stored in the fake and copy what they capture; both
  // sides then see the same parsed body.
  auto preview = std::make_shared<Json>();
  auto apply = std::make_shared<Json>();
  quillbank_.expect("POST", Fake::appPath() + "/catalog-import/preview", jsonResponse(revenueCatPlan(true).dump()),
                    [preview](const FakeRequest& request) { *preview = Json::parse(request.body); });
  quillbank_.expect("POST", Fake::appPath() + "/catalog-import/apply",
                    jsonResponse(Json{
                        {"id", "imp-1"},
                        {"appId", Fake::kAppID},
                        {"source", "revenuecat"},
                        {"counts", {{"create", 2}, {"keep", 0}, {"conflicts", 0}}},
                        {"appliedAt", "2025-01-01T00:00:00Z"},
                        {"alreadyApplied",
                         false}}.dump()),
                    [apply](const FakeRequest& request) { *apply = Json::parse(request.body); });

  // Without --source-project, the only RevenueCat project is taken without a question.
  RevenueCatRun result = migrate({.apply = true, .activateCurrent = true}, settings(), [](Runner& r) {
    r.yes = true;
    r.json = true;
  });
  ASSERT_EQ(result.error, "");
  quillbank_.verify();
  EXPECT_EQ(result.err, "");  // --json: no notes
  // The digest comes from the preview's answer, and with the equal content below it ties the apply
  // to the catalog that was previewed.
  EXPECT_EQ((*apply)["expected_digest"], "digest-1");
  EXPECT_EQ((*apply)["content"], (*preview)["content"]);
  EXPECT_EQ((*apply)["activate_current"], true);
  EXPECT_EQ(Json::parse(result.out)["id"], "imp-1");
  // No project was named, so the first request has to list the projects.
  EXPECT_EQ(revenuecat_.requestTargets().front(), "/v2/projects?limit=100");
  expectNoSecretAnywhere(result);
}

TEST_F(MigrateRevenueCat, RevenueCatRefusalsEndTheCommand) {
  // Makes the fake repeat the key it was sent, so a message built from RevenueCat's answer would
  // expose it and fail the checks below.
  revenuecat_.echoKeyInErrors = true;
  RevenueCatSettings wrongKey = settings();
  wrongKey.apiKey = "sk_wrong_Lm3nP5";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string sourceProject;
    RevenueCatSettings settings;
    std::string error;
  } cases[] = {
      {"a wrong key echoed by RevenueCat", [] {}, kRevenueCatProject, wrongKey,
       "RevenueCat rejected the credential; use a V2 secret API key, not a V1 or SDK key"},
      {"a redirect",
       [this] {
         // The redirect is reported as an error with its status, and is not followed to the other
         // host.
         revenuecat_.script("/v2/projects/proj1/apps",
                            FakeResponse{301, "", "text/html", {{"Location", "https://example.com/"}}, {}});
       },
       kRevenueCatProject, settings(), "RevenueCat returned HTTP 301; no source data was changed"},
      {"a server error that repeats the key",
       [this] {
         // The answer carries the real key in its message, while the expected error names only the
         // status code.
         revenuecat_.script(
             "/v2/projects/proj1/apps",
             FakeResponse{
                 500, std::string("{\"message\":\"bad key ") + kRevenueCatKey + "\"}", "application/json", {}, {}});
       },
       kRevenueCatProject, settings(), "RevenueCat returned HTTP 500; no source data was changed"},
      {"several projects and no terminal", [this] { revenuecat_.addProject("proj2", "Second"); }, "", settings(),
       "select the RevenueCat project with --source-project, or use an interactive terminal"},
  };
  // The cases share both fakes, so what a script sets up may outlast its row. The second project
  // is added by the last row, the only one that leaves the choice of project open.
  for (const auto& c : cases) {
    quillbank_.expectResolveApp();
    c.script();
    RevenueCatRun result = migrate({.sourceProject = c.sourceProject}, c.settings);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // `expectNoSecretAnywhere` searches for the valid key only, so the wrong one needs its own
    // check.
    EXPECT_EQ(result.all().find("sk_wrong_Lm3nP5"), std::string::npos) << c.name;
    expectNoSecretAnywhere(result);
  }
  quillbank_.verify();
}

TEST_F(MigrateRevenueCat, MissingKeyOrUnsafeOriginStopsBeforeRevenueCat) {
  quillbank_.expectResolveApp();
  RevenueCatSettings noKey = settings();
  noKey.apiKey = "";
  // With `noInput` the missing key cannot be asked for, which turns it into an error.
  RevenueCatRun missing = migrate({}, noKey, [](Runner& r) { r.noInput = true; });
  EXPECT_EQ(missing.error,
            "RevenueCat V2 secret API key is required; supply the documented flag/environment variable or run "
            "in an interactive terminal");
  EXPECT_EQ(missing.err, "");

  // Plain HTTP to a host name is refused before the key is sent. The app is still resolved first,
  // hence the expectation.
  quillbank_.expectResolveApp();
  RevenueCatRun insecure =
      migrate({.sourceProject = kRevenueCatProject}, {.apiKey = kRevenueCatKey, .origin = "http://rc.example.test"});
  EXPECT_EQ(insecure.error,
            "QUILLBANK_REVENUECAT_API_URL requires HTTPS (HTTP is allowed only for a literal loopback IP)");
  EXPECT_EQ(insecure.err, "");
  // Counts over both runs, so neither of them reached RevenueCat.
  EXPECT_EQ(revenuecat_.requestCount(), 0u);
  quillbank_.verify();
}

}  // namespace
}  // namespace quillbank::cli
