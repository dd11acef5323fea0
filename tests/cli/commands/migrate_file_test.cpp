// `migrate file`: its options as parsed, and its runs against the scripted service: preview, blocked
// plans, apply with the digest, file limits and formats.
#include "cli/commands/migrate_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"

namespace quillbank::cli {
namespace {

using testing::applyPath;
using testing::Bodies;
using testing::errorOf;
using testing::jsonResponse;
using testing::kApplyResult;
using testing::kPlanChanges;
using testing::planAnswer;
using testing::previewPath;
using testing::writeFile;
using Fake = testing::QuillBankFake;
using Json = nlohmann::ordered_json;

// Runs the file import in process against a scripted fake service and checks what it sends and
// prints. A test writes a catalog file into the signed-in profile's directory, queues the expected
// requests, sets the global flags on the runner, and only then calls `runFile`. The command
// resolves the app first, then posts a preview, and posts the apply only when asked to and when
// the plan permits it. Captured bodies and the two output streams are compared afterwards, and the
// closing `verify()` backs the claims about requests that must not arrive.
const char* kFileIssues = R"([{"code":"bad_row","message":"Bad row.","row":3}])";
// Compared as text with standard output, so key order, the missing spaces and the final newline
// all count. Its `issues` array repeats `kFileIssues`, and the two have to change together.
const char* kFileBlockedPlanJSON =
    R"({"digest":"digest-1","source":"csv","canApply":false,"counts":{"create":0,"keep":0,"conflicts":0},)"
    R"("changes":[],"issues":[{"code":"bad_row","message":"Bad row.","row":3}],"notes":["read by the service"],)"
    R"("catalog":{"version":1,"source":"csv","products":[],"access_levels":[],"mappings":[],"product_sets":[]}})"
    "\n";

// Runs `migrate file` with the invocation's pieces; returns the error's message, "" when none.
std::string runFile(SignedInProcess& s, const MigrateFileOptions& options) {
  // The console and scope belong to `s`, so global flags such as `json` and `yes` must be set on
  // `s.in.runner` before this call.
  return errorOf([&] { runMigrateFile(s.in.context, options, s.in.runner->console, s.in.runner->scope()); });
}

// Names the app explicitly, so the run does not depend on a default saved in the profile.
// `activateCurrent` keeps its default; a test that needs it sets it on the returned value.
MigrateFileOptions fileOf(const std::string& path, bool apply = false) {
  return {.path = path, .appID = Fake::kAppID, .apply = apply};
}

// The handler given to the command only stores the options, so parsing is tested without a profile
// or a service.
TEST(MigrateFileCommand, ParsesItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    MigrateFileOptions parsed;
  } cases[] = {
      {{"catalog.csv"}, "", {.path = "catalog.csv"}},
      {{"c.json", "app-1", "--apply", "--activate-current"},
       "",
       {.path = "c.json", .appID = "app-1", .apply = true, .activateCurrent = true}},
      {{}, "accepts between 1 and 2 arg(s), received 0", {}},
      {{"a.csv", "app-1", "extra"}, "accepts between 1 and 2 arg(s), received 3", {}},
      {{"a.csv", "--product", "x"}, "unknown flag: --product", {}},
  };
  for (const Case& c : cases) {
    // `back()` on an empty vector is undefined, hence the separate label for the case without
    // arguments.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    std::ostringstream help;
    std::optional<MigrateFileOptions> parsed;
    EXPECT_EQ(errorOf([&] { newMigrateFileCommand([&](const auto& o) { parsed = o; })->execute(c.args, help); }),
              c.error);
    // The handler must have run exactly when no error is expected. A mismatch ends the test here,
    // before an empty optional could be dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.error.empty());
    if (!parsed) continue;
    EXPECT_EQ(parsed->path, c.parsed.path);
    EXPECT_EQ(parsed->appID, c.parsed.appID);
    EXPECT_EQ(parsed->apply, c.parsed.apply);
    EXPECT_EQ(parsed->activateCurrent, c.parsed.activateCurrent);
  }
}

// The plan has `canApply` false and one issue, yet the run succeeds, because issues block only an
// apply. The upper-case `.CSV` must reach the service as "csv". In the content, the lone 0xFF
// becomes one replacement character and the cut-off pair 0xE2 0x82 becomes two, not one for the
// whole broken character.
TEST(MigrateFile, PreviewSendsTheFileAndRendersThePlanEvenWithIssues) {
  SignedInProcess s;
  // An invalid byte, then a three-byte character cut short after two bytes.
  std::string content = "platform,product_id\napple,pro\xff\ngoogle,b\xe2\x82\n";
  writeFile(s.config.file("catalog.CSV"), content);
  Bodies bodies;
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(false, 0, 0, 0, kFileIssues)),
                                   bodies.capture());
  s.in.runner->json = true;
  MigrateFileOptions options = fileOf(s.config.file("catalog.CSV"));
  options.activateCurrent = true;
  EXPECT_EQ(runFile(s, options), "");
  EXPECT_EQ(s.in.out.str(), kFileBlockedPlanJSON);
  EXPECT_EQ(s.in.err.str(), "");
  ASSERT_EQ(bodies.size(), 1u);
  // Every byte of the file that is not valid UTF-8 is sent as one U+FFFD.
  EXPECT_EQ(bodies[0],
            Json({{"format", "csv"},
                  {"content", "platform,product_id\napple,pro\xef\xbf\xbd\ngoogle,b\xef\xbf\xbd\xef\xbf\xbd\n"},
                  {"activate_current", true}}));
  s.fake.verify();
}

// The format is the lower-cased text after the last dot of the last path component. So
// "export.tar.GZ" gives "gz", while "v1.2/catalog" gives "" because its dot belongs to the
// directory. Each file holds the same "{}", which shows that the content has no say, and a format
// such as "gz" is passed on for the service to judge.
TEST(MigrateFile, FormatComesFromTheFileNameAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"data.JSON", "json"}, {"catalog", ""}, {"v1.2/catalog", ""}, {"export.tar.GZ", "gz"}, {"a\\b.Csv", "csv"}};
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    SignedInProcess s;
    std::string dir = s.config.file("files");
    ::mkdir(dir.c_str(), 0700);
    // Just one case has a slash, and its parent directory must exist before the file can be
    // written. The backslash in "a\\b.Csv" is an ordinary file name character here, not a
    // separator.
    if (name.find('/') != std::string::npos) ::mkdir((dir + "/v1.2").c_str(), 0700);
    writeFile(dir + "/" + name, "{}");
    Bodies bodies;
    s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0)), bodies.capture());
    ASSERT_EQ(runFile(s, fileOf(dir + "/" + name)), "");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["format"], format);
    EXPECT_EQ(bodies[0]["activate_current"], false);
    s.fake.verify();
  }
}

TEST(MigrateFile, ApplyNotesAdditionsConfirmsWithYesAndSendsTheDigest) {
  SignedInProcess s;
  writeFile(s.config.file("catalog.json"), R"({"version":1})");
  Bodies bodies;
  s.fake.expectResolveApp()
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 2, 1, 0, "[]", kPlanChanges)), bodies.capture())
      .expect("POST", applyPath(), jsonResponse(kApplyResult), bodies.capture());
  // Stands in for the interactive answer; without it the apply would need a terminal.
  s.in.runner->yes = true;
  ASSERT_EQ(runFile(s, fileOf(s.config.file("catalog.json"), true)), "");
  // The notes go to standard error, which leaves standard output with nothing but the result. The
  // 2 and 1 are the plan's create and keep counts.
  EXPECT_EQ(s.in.err.str(),
            "Demo app: 2 additions, 1 existing entries kept.\n"
            "  + product: apple:pro.monthly\n"
            "  + product_set: default\n");
  // Without `--json` the result is indented by two spaces, with the service's key order kept by
  // `ordered_json`.
  EXPECT_EQ(s.in.out.str(), Json::parse(kApplyResult).dump(2) + "\n");
  ASSERT_EQ(bodies.size(), 2u);
  // The apply repeats the preview's body and adds the digest the preview answered with.
  // `ordered_json` compares objects in insertion order, so the digest has to be the last key.
  Json expected = bodies[0];
  expected["expected_digest"] = "digest-1";
  EXPECT_EQ(bodies[1], expected);
  s.fake.verify();
}

// The confirmation cannot be asked under `--json`, so the run fails after the preview and prints
// neither the plan nor the notes.
TEST(MigrateFile, ApplyUnderJsonWithoutYesStopsAfterThePreview) {
  SignedInProcess s;
  writeFile(s.config.file("catalog.csv"), "x");
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0, "[]", kPlanChanges)));
  s.in.runner->json = true;
  EXPECT_EQ(runFile(s, fileOf(s.config.file("catalog.csv"), true)),
            "review the plan, then run with --yes to apply it, or use an interactive terminal");
  EXPECT_EQ(s.in.out.str(), "");
  EXPECT_EQ(s.in.err.str(), "");
  s.fake.verify();  // no apply request arrived
}

// Either reason is enough to block: issues with `canApply` false, or two conflicts even though
// `canApply` is true.
TEST(MigrateFile, BlockedPlansAreRenderedThenRefused) {
  const std::pair<std::string, std::string> plans[] = {
      {"issues", planAnswer(false, 0, 0, 0, kFileIssues)},
      {"conflicts", planAnswer(true, 1, 0, 2)},
  };
  for (const auto& [name, plan] : plans) {
    SCOPED_TRACE(name);
    SignedInProcess s;
    writeFile(s.config.file("catalog.csv"), "x");
    s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(plan));
    // With the confirmation already given, the refusal can come only from the plan itself.
    s.in.runner->yes = true;
    EXPECT_EQ(runFile(s, fileOf(s.config.file("catalog.csv"), true)),
              "the import is blocked; resolve its issues before applying");
    // The plan is on standard output although the run failed, so the user can see what blocks it.
    EXPECT_EQ(Json::parse(s.in.out.str())["digest"], "digest-1");
    EXPECT_EQ(s.in.err.str(), "");
    s.fake.verify();
  }
}

// `canApply` is false here as in the blocked plan with issues, but there are no issues or
// conflicts and nothing to create. That counts as done, not as blocked, and no apply is sent.
TEST(MigrateFile, PlanWithoutChangesRendersUnchangedWithoutConfirming) {
  SignedInProcess s;
  writeFile(s.config.file("catalog.csv"), "x");
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(false, 0, 4, 0)));
  // No --yes and no terminal: a confirmation would fail, so success shows that none was asked.
  s.in.runner->json = true;
  ASSERT_EQ(runFile(s, fileOf(s.config.file("catalog.csv"), true)), "");
  EXPECT_EQ(s.in.out.str(), std::string(R"({"app":")") + Fake::kAppID +
                                R"(","counts":{"create":0,"keep":4,"conflicts":0},"status":"unchanged"})" + "\n");
  s.fake.verify();
}

// The refusal's body is an empty object, so the message has to come from the 409 status alone.
TEST(MigrateFile, ServiceRefusalOfTheApply) {
  SignedInProcess s;
  writeFile(s.config.file("catalog.csv"), "x");
  s.fake.expectResolveApp()
      .expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0)))
      .expect("POST", applyPath(), jsonResponse("{}", 409));
  s.in.runner->yes = true;
  EXPECT_EQ(runFile(s, fileOf(s.config.file("catalog.csv"), true)),
            "The operation conflicts with the current configuration. For store setup, check managed credential "
            "storage. For an import, refresh its preview; the target catalog may have changed.");
  // The note was written before the apply was sent, so it stays even though the apply failed. This
  // plan lists no changes, hence the count line alone.
  EXPECT_EQ(s.in.err.str(), "Demo app: 1 additions, 0 existing entries kept.\n");
  s.fake.verify();
}

TEST(MigrateFile, SizeLimitIs512KiB) {
  SignedInProcess s;
  // 512 * 1024 is 524288, so this file sits exactly on the limit and the next one is a single byte
  // over it.
  writeFile(s.config.file("exact.csv"), std::string(524288, 'a'));
  writeFile(s.config.file("over.csv"), std::string(524289, 'a'));
  Bodies bodies;
  s.fake.expectResolveApp().expect("POST", previewPath(), jsonResponse(planAnswer(true, 1, 0, 0)), bodies.capture());
  s.in.runner->json = true;
  ASSERT_EQ(runFile(s, fileOf(s.config.file("exact.csv"))), "");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["content"].get<std::string>().size(), 524288u);

  // The app is resolved again, before the file's size is looked at, so the second run needs its
  // own expectation.
  s.fake.expectResolveApp();
  EXPECT_EQ(runFile(s, fileOf(s.config.file("over.csv"))), "catalog must be a regular file up to 512 KiB");
  EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  s.fake.verify();                // no preview for the oversized file
}

TEST(MigrateFile, OnlyRegularFilesAreRead) {
  // A FIFO is refused too; that case stays with the binary, whose run has a time limit.
  SignedInProcess s;
  // The profile directory exists but is not a regular file, while the missing path fails earlier,
  // on opening, and gets a different message.
  const std::pair<std::string, std::string> cases[] = {
      {s.config.path(), "catalog must be a regular file up to 512 KiB"},
      {s.config.file("missing.csv"), "could not open the catalog file"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    // Queued once per case, since the app is resolved before the path is examined.
    s.fake.expectResolveApp();
    EXPECT_EQ(runFile(s, fileOf(path)), message);
    EXPECT_EQ(s.in.err.str(), "");  // nothing but the error
  }
  s.fake.verify();
}

}  // namespace
}  // namespace quillbank::cli
