// The stores command: its options as parsed, and its runs against the scripted service.
#include "cli/commands/stores.h"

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

// Two ways of checking meet here. Option parsing is checked by giving the command a callback that
// records what it was handed, so no service is involved. Runs are checked by scripting the fake's
// replies, writing a signed-in profile into a temporary directory, and comparing both the printed
// text and the profile left on disk. The profile and the expectations are set up before a run, and
// fake.verify() closes the test once its runs are over.
const char* kOtherProject = "7e3a1c90-4b2d-4c8e-a1f0-9d8c7b6a5e42";
const char* kOtherApp = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
const char* kThirdApp = "c0ffee00-1234-4abc-8def-0123456789ab";

TEST(StoresCommands, ParseTheirOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string parsed;
  } cases[] = {
      {{}, "app="},
      {{Fake::kAppID}, std::string("app=") + Fake::kAppID},
      {{"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"--app", "a"}, "unknown flag: --app"},
  };
  for (const auto& c : cases) {
    // The initial text tells a command that neither failed nor reached its callback from one that
    // parsed an empty app ID, which gives "app=".
    std::string parsed = "not run";
    std::ostringstream help;
    std::string error = errorOf([&] {
      newStoresStatusCommand([&](const StoresStatusOptions& o) { parsed = "app=" + o.appID; })->execute(c.args, help);
    });
    EXPECT_EQ(error.empty() ? parsed : error, c.parsed) << ::testing::PrintToString(c.args);
  }
}

// An empty appID stands for no argument, which leaves the run to settle on an app from the profile
// or the project's list.
void status(InProcess& run, const std::string& appID = "") {
  runStoresStatus(run.context, {.appID = appID}, run.runner->console, run.runner->scope());
}

Json savedProfile(const TempDir& config) { return Json::parse(readFile(config.file("staging.json"))); }

TEST(StoresCommands, StatusRendersConnections) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectResolveApp();
  // The reply puts updatedAt first while the expected output puts it last, so the order of the
  // printed keys can't come from the reply.
  fake.expect("GET", Fake::appPath() + "/store-connections",
              jsonResponse(R"({"storeConnections":[{"updatedAt":"2024-05-01T10:00:00Z","platform":"apple",)"
                           R"("source":"managed","accountHint":"****ABCD"}]})"));
  InProcess run(config.path());
  run.runner->json = true;
  status(run, Fake::kAppID);
  EXPECT_EQ(run.out.str(),
            R"([{"platform":"apple","source":"managed","accountHint":"****ABCD","updatedAt":"2024-05-01T10:00:00Z"}])"
            "\n");
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  fake.verify();
}

TEST(StoresCommands, ChangingTheProjectClearsTheDefaultApp) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID, Fake::kAppID);
  // Two accessible projects make the later switch to kOtherProject a valid selection instead of an
  // unknown ID.
  Json projects = Json::array({Fake::project(), Fake::project(kOtherProject, "Other", "admin")});

  // Same project: the default app stays and is used.
  fake.expectSelectProject(projects).expectApps();
  fake.expect("GET", Fake::appPath() + "/store-connections", jsonResponse(R"({"storeConnections":[]})"));
  {
    // The block ends the first invocation, and restores QUILLBANK_CONFIG_DIR, before the second
    // one starts from the same saved profile.
    InProcess run(config.path());
    status(run);
    EXPECT_EQ(run.out.str(), "[]\n");
    EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  }

  // Another project through --project: the default app is cleared and saved even though the
  // command then fails for want of a choice among several apps.
  fake.expectSelectProject(projects, kOtherProject)
      .expectApps(Json::array({Fake::app(kOtherApp, "One"), Fake::app(kThirdApp, "Two")}));
  InProcess run(config.path());
  run.runner->projectID = kOtherProject;
  // Standard input is a pipe, so two candidates can't be settled by a prompt and the run fails.
  EXPECT_EQ(errorOf([&] { status(run); }), "choose an explicit app ID when multiple apps exist");
  EXPECT_EQ(run.err.str(), std::string("  1. One (") + kOtherApp + ")\n  2. Two (" + kThirdApp + ")\n");
  // Comparing the whole object shows that the "app" key is gone, not merely empty. Objects of
  // ordered_json compare in insertion order, so the order of the keys counts as well.
  EXPECT_EQ(
      savedProfile(config),
      (Json{{"api", fake.origin()}, {"session", fake.session()}, {"email", Fake::kEmail}, {"project", kOtherProject}}));
  fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
