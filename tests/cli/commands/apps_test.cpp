// The apps commands: their options as parsed, and their runs against the scripted service.
#include "cli/commands/apps.h"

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
using testing::fileExists;
using testing::jsonResponse;
using testing::readFile;
using testing::TempDir;
using Fake = testing::QuillBankFake;
using Json = nlohmann::ordered_json;

// Well formed as a UUID but not an app the fake offers, so it reaches the "not found" answer
// instead of the format error.
const char* kOtherApp = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// What the builder of `command` parsed from `args`, written out, or the parser's error.
std::string parseApps(const std::string& command, const std::vector<std::string>& args) {
  // This value survives only if execute returns without an error and without calling the handler,
  // so a silently skipped handler fails the comparison.
  std::string parsed = "not run";
  std::unique_ptr<Command> cmd;
  if (command == "list") {
    cmd = newAppsListCommand([&](const auto&) { parsed = "run"; });
  } else if (command == "use") {
    cmd = newAppsUseCommand([&](const AppsUseOptions& o) { parsed = "app=" + o.appID; });
  } else {
    // Any command name other than list or use ends up here.
    cmd = newAppsCreateCommand([&](const AppsCreateOptions& o) {
      parsed = "name=" + o.name + " bundle=" + o.bundleID + " package=" + o.packageName + " keys=" + o.keysOut;
    });
  }
  std::ostringstream help;
  // An empty string means nothing was thrown; otherwise the error text replaces whatever the
  // handler recorded.
  std::string error = errorOf([&] { cmd->execute(args, help); });
  return error.empty() ? parsed : error;
}

TEST(AppsCommands, ParseTheirOptions) {
  // Stray words are reported differently by command: list and create call them unknown commands,
  // while use counts its arguments. The full create case mixes "--flag value" with "--flag=value",
  // and --bundle shows that a shortened flag name is not accepted.
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string parsed;
  } cases[] = {
      {"list", {}, "run"},
      {"list", {"extra"}, "unknown command \"extra\" for \"list\""},
      {"use", {Fake::kAppID}, std::string("app=") + Fake::kAppID},
      {"use", {}, "accepts 1 arg(s), received 0"},
      {"use", {"a", "b"}, "accepts 1 arg(s), received 2"},
      {"create", {}, "name= bundle= package= keys="},
      {"create",
       {"--name", "Acme", "--bundle-id", "com.acme.app", "--package-name=com.acme.android", "--keys-out", "k.json"},
       "name=Acme bundle=com.acme.app package=com.acme.android keys=k.json"},
      {"create", {"--keys-out"}, "flag needs an argument: --keys-out"},
      {"create", {"--bundle", "com.acme.app"}, "unknown flag: --bundle"},
      {"create", {"Acme"}, "unknown command \"Acme\" for \"create\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseApps(c.command, c.args), c.parsed) << c.command << " " << ::testing::PrintToString(c.args);
  }
}

void list(InProcess& run) { runAppsList(run.context, run.runner->console, run.runner->scope()); }

void use(InProcess& run, const std::string& appID) {
  runAppsUse(run.context, {.appID = appID}, run.runner->console, run.runner->scope());
}

// Creation alone is also handed the secret sink, besides the console and scope that the other two
// runs receive.
void create(InProcess& run, const AppsCreateOptions& options) {
  Runner& r = *run.runner;
  runAppsCreate(run.context, options, r.console, r.scope(), r.secretSink());
}

// Reads the profile back from disk, so a test sees what a run really saved and not what it holds
// in memory.
Json savedProfile(const TempDir& config) { return Json::parse(readFile(config.file("staging.json"))); }

TEST(AppsCommands, NoProjectsPointsToCreate) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  // The service's answers are scripted before the run that asks for them; here the project list is
  // empty.
  fake.expectProjects(Json::array());
  InProcess run(config.path());
  EXPECT_EQ(errorOf([&] { list(run); }),
            "no project found. Create one in the dashboard or with quillbank projects create");
  fake.verify();
}

TEST(AppsCommands, RolesGateWritesOnly) {
  TempDir config, files;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  Json member = Json::array({Fake::project(Fake::kProjectID, "Shared", "member")});
  // Only the project list is scripted: a member's create has to be refused on the role found
  // there, before any app request.
  fake.expectProjects(member);
  {
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { create(run, {.name = "x", .bundleID = "com.x", .keysOut = files.file("keys.json")}); }),
              "this operation requires a project owner or admin; no store resources were changed");
    // The refusal must not leave a keys file behind, although a usable path was given.
    EXPECT_FALSE(fileExists(files.file("keys.json")));
  }

  // The same membership is enough for reading, so list succeeds and prints the apps.
  fake.expectSelectProject(member).expectApps();
  {
    InProcess run(config.path());
    list(run);
    // The whole output is parsed as one JSON document, so any extra text on this stream would fail
    // the test.
    EXPECT_EQ(Json::parse(run.out.str()), Json::array({Fake::app()}));
  }

  fake.expectResolveApp();
  InProcess run(config.path());
  use(run, Fake::kAppID);
  // Choosing an app must reach the saved profile, where later runs can find it.
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  fake.verify();
}

TEST(AppsCommands, AppIdentityRulesAndUnknownApps) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectResolveApp();
  {
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { use(run, kOtherApp); }), "app not found in the selected project; use quillbank apps list");
  }
  // The malformed id gets the same scripted exchange as the unknown one above, but must end in the
  // format error.
  fake.expectResolveApp();
  InProcess run(config.path());
  EXPECT_EQ(errorOf([&] { use(run, "12"); }), "app must be a valid UUID");
  fake.verify();
}

TEST(AppsCommands, CreateKeysFileRules) {
  TempDir config, files;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID);
  std::string existing = files.file("existing.json");
  // The content is a marker: reading it back shows that the refused run neither replaced nor
  // truncated the file.
  testing::writeFile(existing, "keep me");

  fake.expectSelectProject();
  {
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { create(run, {.name = "A", .packageName = "com.a", .keysOut = existing}); }),
              "--keys-out must be a new, writable file; existing files are never replaced");
    EXPECT_EQ(readFile(existing), "keep me");
  }

  // With neither a bundle id nor a package name there is nothing to identify the app, and the
  // refusal must leave no file at the requested path.
  fake.expectSelectProject();
  {
    InProcess run(config.path());
    EXPECT_EQ(errorOf([&] { create(run, {.name = "A", .keysOut = files.file("new.json")}); }),
              "supply --bundle-id or --package-name");
    EXPECT_FALSE(fileExists(files.file("new.json")));
  }

  fake.expectSelectProject();
  {
    InProcess run(config.path());
    // With input turned off, the missing keys path becomes an error that names the flag instead of
    // a prompt.
    run.runner->noInput = true;
    EXPECT_EQ(errorOf([&] { create(run, {.name = "A", .packageName = "com.a"}); }),
              "New file for one-time SDK keys (--keys-out) is required; supply the documented "
              "flag/environment variable or run in an interactive terminal");
  }

  // A refused creation removes the new, still empty file.
  fake.expectSelectProject();
  // The scripted 409 makes the service itself refuse, after the local checks have passed.
  fake.expect("POST", "/dashboard/apps", jsonResponse(R"({"error":"exists"})", 409),
              [](const testing::FakeRequest& request) {
                // The body carries only the name and the package name; the absent bundle id is not
                // sent as an empty value. Objects in ordered_json compare in key order, so the
                // order is checked too.
                EXPECT_EQ(Json::parse(request.body), (Json{{"name", "A"}, {"google_package_name", "com.a"}}));
              });
  InProcess run(config.path());
  std::string error =
      errorOf([&] { create(run, {.name = "A", .packageName = "com.a", .keysOut = files.file("new.json")}); });
  // Searches for the sentence instead of comparing the whole text, so the message may carry more
  // detail around it.
  EXPECT_NE(error.find("The operation conflicts with the current configuration."), std::string::npos) << error;
  EXPECT_FALSE(fileExists(files.file("new.json")));
  fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
