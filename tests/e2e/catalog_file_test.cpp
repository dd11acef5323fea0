// `migrate file`, `migrate history` and `migrate template` from the binary against the QuillBank
// fake: preview, blocked plans, confirmation, apply with the digest, file limits and formats.
#include <sys/stat.h>

#include "e2e/catalog_support.h"

namespace quillbank::testing {
namespace {

const char* kIssues = R"([{"code":"bad_row","message":"Bad row.","row":3}])";
const char* kBlockedPlanJSON =
    R"({"digest":"digest-1","source":"csv","canApply":false,"counts":{"create":0,"keep":0,"conflicts":0},)"
    R"("changes":[],"issues":[{"code":"bad_row","message":"Bad row.","row":3}],"notes":["read by the service"],)"
    R"("catalog":{"version":1,"source":"csv","products":[],"access_levels":[],"mappings":[],"product_sets":[]}})"
    "\n";
const char* kChanges =
    R"([{"resource":"product","identifier":"apple:pro.monthly","action":"create","detail":""},
        {"resource":"access_level","identifier":"pro","action":"keep","detail":"exists"},
        {"resource":"product_set","identifier":"default","action":"create","detail":""}])";
const char* kResult =
    R"({"id":"imp-1","appId":"5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80","source":"csv",)"
    R"("counts":{"create":2,"keep":1,"conflicts":0},"appliedAt":"2024-05-01T10:00:00Z","alreadyApplied":false})";

TEST(CatalogFile, PreviewSendsTheFileAndRendersThePlanEvenWithIssues) {
  CatalogSetup s;
  // An invalid byte, then a three-byte character cut short after two bytes.
  std::string content = "platform,product_id\napple,pro\xff\ngoogle,b\xe2\x82\n";
  writeFile(s.config.file("catalog.CSV"), content);
  Bodies bodies;
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(false, 0, 0, 0, kIssues)),
                                   bodies.capture());
  auto result = s.run({"migrate", "file", s.config.file("catalog.CSV"), Fake::kAppID, "--activate-current", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBlockedPlanJSON);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(bodies.size(), 1u);
  // Every byte of the file that is not valid UTF-8 is sent as one U+FFFD.
  EXPECT_EQ(bodies[0],
            Json({{"format", "csv"},
                  {"content", "platform,product_id\napple,pro\xef\xbf\xbd\ngoogle,b\xef\xbf\xbd\xef\xbf\xbd\n"},
                  {"activate_current", true}}));
  s.fake.verify();
}

TEST(CatalogFile, FormatComesFromTheFileNameAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"data.JSON", "json"}, {"catalog", ""}, {"v1.2/catalog", ""}, {"export.tar.GZ", "gz"}, {"a\\b.Csv", "csv"}};
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    CatalogSetup s;
    std::string dir = s.config.file("files");
    ::mkdir(dir.c_str(), 0700);
    if (name.find('/') != std::string::npos) ::mkdir((dir + "/v1.2").c_str(), 0700);
    writeFile(dir + "/" + name, "{}");
    Bodies bodies;
    s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0)), bodies.capture());
    auto result = s.run({"migrate", "file", dir + "/" + name, Fake::kAppID});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["format"], format);
    EXPECT_EQ(bodies[0]["activate_current"], false);
    s.fake.verify();
  }
}

TEST(CatalogFile, ApplyNotesAdditionsConfirmsWithYesAndSendsTheDigest) {
  CatalogSetup s;
  writeFile(s.config.file("catalog.json"), R"({"version":1})");
  Bodies bodies;
  s.fake.expectResolveApp()
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2, 1, 0, "[]", kChanges)), bodies.capture())
      .expect("POST", applyPath(), jsonResponse(kResult), bodies.capture());
  auto result = s.run({"migrate", "file", s.config.file("catalog.json"), Fake::kAppID, "--apply", "-y"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "Demo app: 2 additions, 1 existing entries kept.\n"
            "  + product: apple:pro.monthly\n"
            "  + product_set: default\n");
  EXPECT_EQ(result.out, Json::parse(kResult).dump(2) + "\n");
  ASSERT_EQ(bodies.size(), 2u);
  Json expected = bodies[0];
  expected["expected_digest"] = "digest-1";
  EXPECT_EQ(bodies[1], expected);
  s.fake.verify();
}

TEST(CatalogFile, ConfirmationAtATerminal) {
  struct Case {
    std::string answer;
    bool applied;
  };
  for (const Case& c : {Case{"no\n", false}, Case{"\n", false}, Case{"Y\n", true}}) {
    SCOPED_TRACE(c.answer);
    CatalogSetup s;
    writeFile(s.config.file("catalog.csv"), "x");
    s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0, "[]", kChanges)));
    if (c.applied) s.fake.expect("POST", applyPath(), jsonResponse(kResult));
    RunOptions options = s.options({"migrate", "file", s.config.file("catalog.csv"), Fake::kAppID, "--apply"});
    options.pty = true;
    options.stdinData = c.answer;
    auto result = run(options);
    EXPECT_NE(result.err.find("Import this catalog into Demo app? [y/N]: "), std::string::npos) << result.err;
    if (c.applied) {
      EXPECT_EQ(result.status, 0) << result.all();
      EXPECT_NE(result.out.find("\"id\": \"imp-1\""), std::string::npos);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(
                    c.answer == "\n"
                        ? "Error: review the plan, then run with --yes to apply it, or use an interactive terminal"
                        : "Error: cancelled; no changes were applied"),
                std::string::npos)
          << result.err;
    }
    s.fake.verify();
  }
}

TEST(CatalogFile, ApplyUnderJsonWithoutYesStopsAfterThePreview) {
  CatalogSetup s;
  writeFile(s.config.file("catalog.csv"), "x");
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0, "[]", kChanges)));
  auto result = s.run({"migrate", "file", s.config.file("catalog.csv"), Fake::kAppID, "--apply", "--json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            R"({"error":"review the plan, then run with --yes to apply it, or use an interactive terminal"})"
            "\n");
  s.fake.verify();  // no apply request arrived
}

TEST(CatalogFile, BlockedPlansAreRenderedThenRefused) {
  const std::pair<std::string, std::string> plans[] = {
      {"issues", planAnswer(false, 0, 0, 0, kIssues)},
      {"conflicts", planAnswer(true, 1, 0, 2)},
  };
  for (const auto& [name, plan] : plans) {
    SCOPED_TRACE(name);
    CatalogSetup s;
    writeFile(s.config.file("catalog.csv"), "x");
    s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(plan));
    auto result = s.run({"migrate", "file", s.config.file("catalog.csv"), Fake::kAppID, "--apply", "--yes"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Json::parse(result.out)["digest"], "digest-1");
    EXPECT_EQ(result.err, "Error: the import is blocked; resolve its issues before applying\n");
    s.fake.verify();
  }
}

TEST(CatalogFile, PlanWithoutChangesRendersUnchangedWithoutConfirming) {
  CatalogSetup s;
  writeFile(s.config.file("catalog.csv"), "x");
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(false, 0, 4, 0)));
  // No --yes and no terminal: a confirmation would fail, so success shows that none was asked.
  auto result = s.run({"migrate", "file", s.config.file("catalog.csv"), Fake::kAppID, "--apply", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(R"({"app":")") + Fake::kAppID +
                            R"(","counts":{"create":0,"keep":4,"conflicts":0},"status":"unchanged"})" + "\n");
  s.fake.verify();
}

TEST(CatalogFile, ServiceRefusalOfTheApply) {
  CatalogSetup s;
  writeFile(s.config.file("catalog.csv"), "x");
  s.fake.expectResolveApp()
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0)))
      .expect("POST", applyPath(), jsonResponse("{}", 409));
  auto result = s.run({"migrate", "file", s.config.file("catalog.csv"), Fake::kAppID, "--apply", "--yes"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Demo app: 1 additions, 0 existing entries kept.\n"
            "Error: The operation conflicts with the current configuration. For store setup, check managed credential "
            "storage. For an import, refresh its preview; the target catalog may have changed.\n");
  s.fake.verify();
}

TEST(CatalogFile, SizeLimitIs512KiB) {
  CatalogSetup s;
  writeFile(s.config.file("exact.csv"), std::string(524288, 'a'));
  writeFile(s.config.file("over.csv"), std::string(524289, 'a'));
  Bodies bodies;
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0)), bodies.capture());
  auto result = s.run({"migrate", "file", s.config.file("exact.csv"), Fake::kAppID, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["content"].get<std::string>().size(), 524288u);

  s.fake.expectResolveApp();
  result = s.run({"migrate", "file", s.config.file("over.csv"), Fake::kAppID});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: catalog must be a regular file up to 512 KiB\n");
  s.fake.verify();  // no preview for the oversized file
}

TEST(CatalogFile, OnlyRegularFilesAreRead) {
  CatalogSetup s;
  std::string fifo = s.config.file("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {s.config.path(), "Error: catalog must be a regular file up to 512 KiB\n"},
      {fifo, "Error: catalog must be a regular file up to 512 KiB\n"},  // refused, never waited on
      {s.config.file("missing.csv"), "Error: could not open the catalog file\n"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    s.fake.expectResolveApp();
    auto result = s.run({"migrate", "file", path, Fake::kAppID});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, message);
  }
  s.fake.verify();
}

TEST(CatalogHistory, RendersTheImportsInTheServiceOrder) {
  CatalogSetup s;
  s.fake.expectResolveApp().expect("GET", Fake::appPath() + "/catalog-imports", jsonResponse(R"({"imports":[]})"));
  auto result = s.run({"migrate", "history", Fake::kAppID, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "[]\n");

  // The saved default app is used without an argument.
  s.fake.expectResolveApp().expect(
      "GET", Fake::appPath() + "/catalog-imports",
      jsonResponse(std::string(R"({"imports":[{"id":"imp-2","extra":1},)") + kResult + "]}"));
  result = s.run({"migrate", "history", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(R"([{"id":"imp-2","appId":"","source":"","counts":{"create":0,"keep":0,)"
                                    R"("conflicts":0},"appliedAt":"","alreadyApplied":false},)") +
                            kResult + "]\n");
  s.fake.verify();
}

TEST(CatalogTemplate, PrintsTheCSVWithoutProfileOrNetwork) {
  const std::string expected =
      "platform,product_id,display_name,product_type,access_level,access_level_name,grant_mode,product_set,"
      "product_set_name,package_id,package_type,position,base_plan_id\n"
      "apple,pro.monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_apple,monthly,0,\n"
      "google,pro_monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_google,monthly,1,"
      "monthly\n";
  TempDir home;
  std::string config = home.file("never-created");
  for (const char* mode : {"", "--json"}) {
    std::vector<std::string> args = {"migrate", "template"};
    if (*mode) args.push_back(mode);
    auto result = runWithConfig(config, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(fileExists(config));  // no profile, no lock
}

}  // namespace
}  // namespace quillbank::testing
