// `quillbank migrate revenuecat` end to end: the real binary against the RevenueCat fake and the
// QuillBank fake, with a temporary configuration directory, for what only the binary shows: the key
// read from the environment and redacted from the error line, and the --output file and its mode.
// The other runs are in-process, in tests/cli/commands/migrate_revenuecat_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/quillbank_fake.h"
#include "fakes/revenuecat_fake.h"
#include "fakes/support.h"

namespace {

using quillbank::testing::FakeRequest;
using quillbank::testing::fileExists;
using quillbank::testing::fileMode;
using quillbank::testing::jsonResponse;
using quillbank::testing::QuillBankFake;
using quillbank::testing::readFile;
using quillbank::testing::RevenueCatFake;
using quillbank::testing::RunOptions;
using quillbank::testing::RunResult;
using quillbank::testing::TempDir;
using quillbank::testing::writeFile;
using Json = nlohmann::ordered_json;

// The fake is built with this key and the tests search outputs and requests for the same text, so
// a leak shows up as a plain substring match.
const char* kKey = "sk_e2e_Zq8rT4uVw2xY6aB0cD";
const char* kProject = "proj1";

// Each test gets fresh fakes and directories. Expectations on the QuillBank fake must be
// registered before migrate() runs, and verify() is called after it.
class RevenueCatMigrationTest : public ::testing::Test {
 protected:
  // The project's apps carry the same bundle ID and package name as the QuillBank app, so a run
  // can pick its source app without --source-app. Adding a second app with one of these IDs makes
  // that choice ambiguous.
  RevenueCatMigrationTest() : revenuecat_(kKey) {
    quillbank_.writeSignedInProfile(config_.path());
    revenuecat_.addMatchingProject(kProject, QuillBankFake::kBundleID, QuillBankFake::kPackageName);
  }

  // Runs the binary with the extra arguments placed after the app ID. A key passed in env wins
  // over kKey, but the API URL is overwritten in every case, so that the run goes to the fake.
  RunResult migrate(std::vector<std::string> extra, std::map<std::string, std::string> env = {}) {
    RunOptions options;
    options.args = {"migrate", "revenuecat", QuillBankFake::kAppID};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    if (!env.count("QUILLBANK_REVENUECAT_API_KEY")) env["QUILLBANK_REVENUECAT_API_KEY"] = kKey;
    env["QUILLBANK_REVENUECAT_API_URL"] = revenuecat_.origin();
    options.env = QuillBankFake::env(config_.path(), env);
    return run(options);
  }

  // The preview request, remembering the body it carried.
  void expectPreview(std::shared_ptr<Json> body, bool canApply = false) {
    // The callback holds its own copy of the shared pointer, so the body stays valid however long
    // the fake keeps the callback. The caller reads it after the run.
    quillbank_.expect("POST", QuillBankFake::appPath() + "/catalog-import/preview",
                      jsonResponse(quillbank::testing::revenueCatPlan(canApply).dump()),
                      [body](const FakeRequest& request) { *body = Json::parse(request.body); });
  }

  // Searches the run's output and each request that reached the QuillBank fake, both bodies and
  // header values. The RevenueCat fake is left out because its requests have to carry the key.
  void expectNoSecretAnywhere(const RunResult& result) {
    EXPECT_EQ(result.all().find(kKey), std::string::npos) << result.all();
    for (const auto& request : quillbank_.server().received()) {
      EXPECT_EQ(request.body.find(kKey), std::string::npos) << request.path;
      for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(kKey), std::string::npos) << name;
    }
  }

  TempDir config_;
  TempDir work_;
  QuillBankFake quillbank_;
  RevenueCatFake revenuecat_;
};

TEST_F(RevenueCatMigrationTest, PreviewSendsExactlyTheSavedCatalog) {
  quillbank_.expectResolveApp();
  auto preview = std::make_shared<Json>();
  expectPreview(preview);
  std::string output = work_.file("catalog.json");

  RunResult result = migrate({"--source-project", kProject, "--output", output});
  ASSERT_EQ(result.status, 0) << result.err;
  quillbank_.verify();

  std::string saved = readFile(output);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), '\n');
  EXPECT_EQ((*preview)["format"], "json");
  // The file ends in a newline that the request lacks: a file holding "{...}\n" matches a content
  // of "{...}".
  EXPECT_EQ((*preview)["content"], saved.substr(0, saved.size() - 1));
  EXPECT_EQ((*preview)["activate_current"], false);
  EXPECT_EQ(fileMode(output), 0600u);
  // Indented, with <, >, & and the line separator escaped.
  EXPECT_NE(saved.find("\n  \"version\": 1,"), std::string::npos) << saved;
  // This is a raw string, so it looks for the escape sequences spelled out in the file, not for
  // the characters they stand for.
  EXPECT_NE(saved.find(R"(Pro \u2028 \u0026 \u003cmore\u003e)"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(kKey), std::string::npos);

  EXPECT_NE(result.err.find("Reading RevenueCat catalog. The source API key stays on this computer.\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Saved catalog to " + output + " (no source API key included).\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(Json::parse(result.out)["digest"], "digest-1");
  for (const auto& request : revenuecat_.received())
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kKey);
  expectNoSecretAnywhere(result);
}

TEST_F(RevenueCatMigrationTest, ExistingOutputIsRefusedBeforeAnyPreview) {
  quillbank_.expectResolveApp();
  std::string output = work_.file("existing.json");
  // Mode 0644 differs from the 0600 of a newly saved catalog, so replacing the file would show in
  // its mode as well as in its content.
  writeFile(output, "keep me\n", 0644);

  RunResult result = migrate({"--source-project", kProject, "--output", output});
  EXPECT_EQ(result.status, 1);
  // Progress notes may come before the error, so the comparison starts at the last "Error:". If
  // there is none, substr throws and the test fails.
  EXPECT_EQ(result.err.substr(result.err.rfind("Error:")),
            "Error: output must be a new, writable file; existing files are never replaced\n");
  EXPECT_EQ(readFile(output), "keep me\n");
  EXPECT_EQ(fileMode(output), 0644u);
  EXPECT_EQ(result.out, "");
  EXPECT_GT(revenuecat_.requestCount(), 0u);  // the export ran; nothing was sent to QuillBank
  quillbank_.verify();
}

TEST_F(RevenueCatMigrationTest, KeyNeverShowsEvenWhenRevenueCatRepeatsIt) {
  // RevenueCat answers with data that carries the key, and it ends up in the error message.
  revenuecat_.addApp(kProject, std::string("echo-") + kKey, "mac_app_store", QuillBankFake::kBundleID);
  for (bool json : {false, true}) {
    // The expectation is registered once per pass, since each of the two runs resolves the app
    // anew.
    quillbank_.expectResolveApp();
    std::vector<std::string> args = {"--source-project", kProject};
    if (json) args.push_back("--json");
    RunResult result = migrate(args);
    EXPECT_EQ(result.status, 1);
    // The added app's ID is "echo-" followed by kKey; the key part is replaced and the prefix
    // stays, which gives "echo-[redacted]".
    std::string message =
        "multiple RevenueCat apps match apple (appA and echo-[redacted]); select one with --source-app";
    if (json) {
      EXPECT_EQ(result.err, "{\"error\":\"" + message + "\"}\n");  // and no notes
    } else {
      EXPECT_EQ(result.err.substr(result.err.rfind("Error:")), "Error: " + message + "\n");
    }
    expectNoSecretAnywhere(result);
  }
  quillbank_.verify();
}

}  // namespace
