// Projects, apps and store status from the binary: choosing, roles, defaults and the keys file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {
namespace {

using Json = nlohmann::ordered_json;
using Fake = QuillBankFake;

const char* kOtherProject = "7e3a1c90-4b2d-4c8e-a1f0-9d8c7b6a5e42";
const char* kOtherApp = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
const char* kThirdApp = "c0ffee00-1234-4abc-8def-0123456789ab";

Json savedProfile(const TempDir& config) { return Json::parse(readFile(config.file("staging.json"))); }

TEST(SessionProjects, UseChecksTheIDAndSavesTheDefault) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  std::string upper = Fake::kProjectID;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  fake.expectProjects();
  auto result = runWithConfig(config.path(), {"projects", "use", upper});
  EXPECT_EQ(result.err, "Error: project not found in this account; use quillbank projects list\n");

  fake.expectProjects();
  result = runWithConfig(config.path(), {"projects", "use", "not-a-uuid"});
  EXPECT_EQ(result.err, "Error: project must be a valid UUID\n");

  fake.expectSelectProject();
  result = runWithConfig(config.path(), {"projects", "use", Fake::kProjectID, "--project", kOtherProject});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\n  \"project\": \"" + std::string(Fake::kProjectID) + "\"\n}\n");
  EXPECT_EQ(savedProfile(config)["project"], Fake::kProjectID);
  fake.verify();
}

TEST(SessionProjects, ChangingTheProjectClearsTheDefaultApp) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID, Fake::kAppID);
  Json projects = Json::array({Fake::project(), Fake::project(kOtherProject, "Other", "admin")});

  // Same project: the default app stays and is used.
  fake.expectSelectProject(projects).expectApps();
  fake.expect("GET", Fake::appPath() + "/store-connections", jsonResponse(R"({"storeConnections":[]})"));
  auto result = runWithConfig(config.path(), {"stores", "status"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "[]\n");
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);

  // Another project through --project: the default app is cleared and saved even though the
  // command then fails for want of a choice among several apps.
  fake.expectSelectProject(projects, kOtherProject)
      .expectApps(Json::array({Fake::app(kOtherApp, "One"), Fake::app(kThirdApp, "Two")}));
  result = runWithConfig(config.path(), {"stores", "status", "--project", kOtherProject});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, std::string("  1. One (") + kOtherApp + ")\n  2. Two (" + kThirdApp +
                            ")\nError: choose an explicit app ID when multiple apps exist\n");
  EXPECT_EQ(
      savedProfile(config),
      (Json{{"api", fake.origin()}, {"session", fake.session()}, {"email", Fake::kEmail}, {"project", kOtherProject}}));
  fake.verify();
}

TEST(SessionProjects, ChoosingAtTheTerminal) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectProjects(Json::array({Fake::project(kOtherProject, "Other", "member"), Fake::project()}));
  fake.expectSelect(Fake::kProjectID);
  RunOptions options;
  options.args = {"apps", "list"};
  options.env = Fake::env(config.path());
  options.pty = true;
  options.stdinData = " 2 \n";
  fake.expect("GET", "/dashboard/apps", jsonResponse(R"({"apps":[]})"));
  auto result = run(options);
  ASSERT_EQ(result.status, 0) << result.all();
  EXPECT_EQ(result.err, std::string("  1. Other (") + kOtherProject + ")\n  2. Demo project (" + Fake::kProjectID +
                            ")\nChoose project number: ");
  EXPECT_EQ(savedProfile(config)["project"], Fake::kProjectID);
  fake.verify();
}

TEST(SessionProjects, NoProjectsPointsToCreate) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectProjects(Json::array());
  auto result = runWithConfig(config.path(), {"apps", "list"});
  EXPECT_EQ(result.err, "Error: no project found. Create one in the dashboard or with quillbank projects create\n");
  fake.verify();
}

TEST(SessionProjects, CreateSelectsTheNewProject) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", kOtherProject, Fake::kAppID);
  fake.expect("POST", "/dashboard/projects", jsonResponse(Fake::project(Fake::kProjectID, "New", "owner").dump()),
              [](const FakeRequest& request) {
                EXPECT_EQ(Json::parse(request.body), (Json{{"name", "New"}}));
              });
  auto result = runWithConfig(config.path(), {"projects", "create", "--name", "New"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out), Fake::project(Fake::kProjectID, "New", "owner"));
  EXPECT_EQ(savedProfile(config), (Json{{"api", fake.origin()},
                                        {"session", fake.session()},
                                        {"email", Fake::kEmail},
                                        {"project", Fake::kProjectID}}));

  result = runWithConfig(config.path(), {"projects", "create", "--json"});
  EXPECT_EQ(result.err,
            "{\"error\":\"Project name is required; supply the documented flag/environment variable "
            "or run in an interactive terminal\"}\n");
  fake.verify();
}

TEST(SessionProjects, RolesGateWritesOnly) {
  TempDir config, files;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  Json member = Json::array({Fake::project(Fake::kProjectID, "Shared", "member")});
  fake.expectProjects(member);
  auto result = runWithConfig(
      config.path(), {"apps", "create", "--name", "x", "--bundle-id", "com.x", "--keys-out", files.file("keys.json")});
  EXPECT_EQ(result.err, "Error: this operation requires a project owner or admin; no store resources were changed\n");
  EXPECT_FALSE(fileExists(files.file("keys.json")));

  fake.expectSelectProject(member).expectApps();
  result = runWithConfig(config.path(), {"apps", "list"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out), Json::array({Fake::app()}));

  fake.expectResolveApp();
  result = runWithConfig(config.path(), {"apps", "use", Fake::kAppID});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  fake.verify();
}

TEST(SessionProjects, AppIdentityRulesAndUnknownApps) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectResolveApp();
  auto result = runWithConfig(config.path(), {"apps", "use", kOtherApp});
  EXPECT_EQ(result.err, "Error: app not found in the selected project; use quillbank apps list\n");
  fake.expectResolveApp();
  result = runWithConfig(config.path(), {"apps", "use", "12"});
  EXPECT_EQ(result.err, "Error: app must be a valid UUID\n");
  fake.verify();
}

TEST(SessionProjects, CreateAppWritesAPrivateKeysFile) {
  TempDir config, files;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID, kOtherApp);
  fake.expectSelectProject();
  Json answer{{"app", Fake::app(Fake::kAppID, "Pets", "com.example.pets", "")},
              {"secretKey", "qbk_sk_secret<1>"},
              {"publishableKey", "qbk_pk_public"},
              {"extra", 1}};
  fake.expect("POST", "/dashboard/apps", jsonResponse(answer.dump()), [](const FakeRequest& request) {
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
  EXPECT_EQ(result.all().find("qbk_sk_secret"), std::string::npos);
  EXPECT_EQ(result.all().find("qbk_pk_public"), std::string::npos);
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  fake.verify();
}

TEST(SessionProjects, CreateAppKeysFileRules) {
  TempDir config, files;
  Fake fake;
  fake.writeSignedInProfile(config.path(), "staging", Fake::kProjectID);
  std::string existing = files.file("existing.json");
  writeFile(existing, "keep me");

  fake.expectSelectProject();
  auto result = runWithConfig(config.path(),
                              {"apps", "create", "--name", "A", "--package-name", "com.a", "--keys-out", existing});
  EXPECT_EQ(result.err, "Error: --keys-out must be a new, writable file; existing files are never replaced\n");
  EXPECT_EQ(readFile(existing), "keep me");

  fake.expectSelectProject();
  result = runWithConfig(config.path(), {"apps", "create", "--name", "A", "--keys-out", files.file("new.json")});
  EXPECT_EQ(result.err, "Error: supply --bundle-id or --package-name\n");
  EXPECT_FALSE(fileExists(files.file("new.json")));

  fake.expectSelectProject();
  result = runWithConfig(config.path(), {"apps", "create", "--name", "A", "--package-name", "com.a", "--no-input"});
  EXPECT_EQ(result.err,
            "Error: New file for one-time SDK keys (--keys-out) is required; supply the documented "
            "flag/environment variable or run in an interactive terminal\n");

  // A refused creation removes the new, still empty file.
  fake.expectSelectProject();
  fake.expect("POST", "/dashboard/apps", jsonResponse(R"({"error":"exists"})", 409), [](const FakeRequest& request) {
    EXPECT_EQ(Json::parse(request.body), (Json{{"name", "A"}, {"google_package_name", "com.a"}}));
  });
  result = runWithConfig(config.path(), {"apps", "create", "--name", "A", "--package-name", "com.a", "--keys-out",
                                         files.file("new.json")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("The operation conflicts with the current configuration."), std::string::npos);
  EXPECT_FALSE(fileExists(files.file("new.json")));
  fake.verify();
}

TEST(SessionProjects, StoresStatusRendersConnections) {
  TempDir config;
  Fake fake;
  fake.writeSignedInProfile(config.path());
  fake.expectResolveApp();
  fake.expect("GET", Fake::appPath() + "/store-connections",
              jsonResponse(R"({"storeConnections":[{"updatedAt":"2024-05-01T10:00:00Z","platform":"apple",)"
                           R"("source":"managed","accountHint":"****ABCD"}]})"));
  auto result = runWithConfig(config.path(), {"stores", "status", Fake::kAppID, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            R"([{"platform":"apple","source":"managed","accountHint":"****ABCD","updatedAt":"2024-05-01T10:00:00Z"}])"
            "\n");
  EXPECT_EQ(savedProfile(config)["app"], Fake::kAppID);
  fake.verify();
}

}  // namespace
}  // namespace quillbank::testing
