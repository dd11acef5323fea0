// Projects and apps from the binary: a choice at a terminal, project use and create, and the keys
// file with its mode. The apps and stores commands' other runs are in-process, in
// tests/cli/commands/{apps,stores}_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

using Json = nlohmann::ordered_json;
using Fake = QuillBankFake;

// This must differ from Fake::kProjectID. The tests use it as the project that is saved, listed or
// passed beside the wanted one, and equal IDs would hide a wrong choice.
const char* kOtherProject = "7e3a1c90-4b2d-4c8e-a1f0-9d8c7b6a5e42";
const char* kOtherApp = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// Reads the file again on each call, so it shows the state after the latest run. Indexing the
// returned object with a key it lacks gives null, so a comparison with an ID fails instead of
// throwing.
Json savedProfile(const TempDir& config) { return Json::parse(readFile(config.file("staging.json"))); }

TEST(SessionProjects, UseChecksTheIDAndSavesTheDefault) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  std::string upper = Fake::kProjectID;
  // Only the case of the letters changes. The error is "not found" and not "must be a valid UUID",
  // so the ID is well formed but is matched against the account's projects case-sensitively.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  fake.expectProjects();
  auto result = runWithConfig(config.path(), {"projects", "use", upper});
  EXPECT_EQ(result.err, "Error: project not found in this account; use quillbank projects list\n");

  fake.expectProjects();
  result = runWithConfig(config.path(), {"projects", "use", "not-a-uuid"});
  EXPECT_EQ(result.err, "Error: project must be a valid UUID\n");

  fake.expectSelectProject();
  // The positional ID and --project name different projects. The output and the saved profile must
  // both carry the positional one.
  result = runWithConfig(config.path(), {"projects", "use", Fake::kProjectID, "--project", kOtherProject});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\n  \"project\": \"" + std::string(Fake::kProjectID) + "\"\n}\n");
  EXPECT_EQ(savedProfile(config)["project"], Fake::kProjectID);
  fake.verify();
}

TEST(SessionProjects, ChoosingAtTheTerminal) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  // The wanted project is listed second, so silently taking the first entry would select
  // kOtherProject and fail the checks below.
  fake.expectProjects(Json::array({Fake::project(kOtherProject, "Other", "member"), Fake::project()}));
  fake.expectSelect(Fake::kProjectID);
  RunOptions options;
  options.args = {"apps", "list"};
  options.env = Fake::env(config.path());
  options.pty = true;
  // The spaces around the number must be tolerated: " 2 " chooses entry 2.
  options.stdinData = " 2 \n";
  fake.expect("GET", "/dashboard/apps", jsonResponse(R"({"apps":[]})"));
  auto result = run(options);
  ASSERT_EQ(result.status, 0) << result.all();
  // The list and the prompt go to standard error, which keeps standard output for the command's
  // JSON.
  EXPECT_EQ(result.err, std::string("  1. Other (") + kOtherProject + ")\n  2. Demo project (" + Fake::kProjectID +
                            ")\nChoose project number: ");
  // The choice is stored, so it becomes the default project of this profile and not just of this
  // run.
  EXPECT_EQ(savedProfile(config)["project"], Fake::kProjectID);
  fake.verify();
}

TEST(SessionProjects, CreateSelectsTheNewProject) {
  TempDir config;
  Fake fake;
  // The profile starts with another project and an app, so the test can see both being replaced or
  // dropped.
  fake.writeSignedInProfile(config.path(), "staging", kOtherProject, Fake::kAppID);
  fake.expect("POST", "/dashboard/projects", jsonResponse(Fake::project(Fake::kProjectID, "New", "owner").dump()),
              [](const FakeRequest& request) {
                EXPECT_EQ(Json::parse(request.body), (Json{{"name", "New"}}));
              });
  auto result = runWithConfig(config.path(), {"projects", "create", "--name", "New"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out), Fake::project(Fake::kProjectID, "New", "owner"));
  // The complete profile is compared: the project is the new one and there is no "app" entry,
  // because the app saved before belonged to the old project. With ordered_json the order of the
  // keys counts too.
  EXPECT_EQ(savedProfile(config), (Json{{"api", fake.origin()},
                                        {"session", fake.session()},
                                        {"email", Fake::kEmail},
                                        {"project", Fake::kProjectID}}));

  // Without --name and without a terminal there is nobody to ask, so the command fails, and --json
  // turns the error line into JSON.
  result = runWithConfig(config.path(), {"projects", "create", "--json"});
  EXPECT_EQ(result.err,
            "{\"error\":\"Project name is required; supply the documented flag/environment variable "
            "or run in an interactive terminal\"}\n");
  fake.verify();
}

TEST(SessionProjects, CreateAppWritesAPrivateKeysFile) {
  TempDir config, files;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID, kOtherApp);
  fake.expectSelectProject();
  // The secret contains "<" and ">" to show how the keys file escapes them, and "extra" is a field
  // that must not be copied into that file.
  Json answer{{"app", Fake::app(Fake::kAppID, "Pets", "com.example.pets", "")},
              {"secretKey", "qbk_sk_secret<1>"},
              {"publishableKey", "qbk_pk_public"},
              {"extra", 1}};
  fake.expect("POST", "/dashboard/apps", jsonResponse(answer.dump()), [](const FakeRequest& request) {
    // No package name was given, so the request must leave the Google field out instead of sending
    // it empty.
    EXPECT_EQ(Json::parse(request.body), (Json{{"name", "Pets"}, {"apple_bundle_id", "com.example.pets"}}));
  });
  std::string keys = files.file("keys.json");
  auto result = runWithConfig(
      config.path(), {"apps", "create", "--name", "Pets", "--bundle-id", "com.example.pets", "--keys-out", keys});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fileMode(keys), 0600u);
  EXPECT_EQ(
      readFile(keys),
      R"({"app":{"id":")" + std::string(Fake::kAppID) +
          R"(","name":"Pets","appleBundleId":"com.example.pets","googlePackageName":""},"secretKey":"qbk_sk_secret\u003c1\u003e","publishableKey":"qbk_pk_public"})"
          "\n");
  EXPECT_EQ(Json::parse(result.out), (Json{{"app", Fake::app(Fake::kAppID, "Pets", "com.example.pets", "")},
                                           {"keysFile", keys},
                                           {"next", "quillbank setup apple (or google)"}}));
  // The search stops before "<1>", so it finds the secret whether or not its brackets were
  // escaped.
  EXPECT_EQ(result.all().find("qbk_sk_secret"), std::string::npos);
  EXPECT_EQ(result.all().find("qbk_pk_public"), std::string::npos);
  // The new app replaces kOtherApp as the saved default.
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
