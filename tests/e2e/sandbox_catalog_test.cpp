// Catalog imports against the sandbox: the CLI's preview and apply, the digest guard, repeats,
// conflicts, issues and history.
#include <gtest/gtest.h>

#include "e2e/sandbox_support.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

// One row is enough for five creations when applied to an app with no catalog, and the same five
// records are part of kTemplateCatalog. Importing this first therefore turns the template's plan
// from 8 creations into 3 creations and 5 keeps.
const std::string kAppleRowOnly = std::string(kCatalogHeader) +
                                  "apple,pro.monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,"
                                  "monthly_apple,monthly,0,\n";

// GoogleTest builds a new fixture object for each test, so each one starts its own sandbox with a
// newly created app. The counts in the tests are exact because nothing carries over from one to
// the next.
class SandboxCatalog : public ::testing::Test {
 protected:
  // The CLI and the HTTP client sign in separately: the CLI creates the project and app, then api_
  // logs in and selects that project for its own session. A failed ASSERT here makes GoogleTest
  // skip the test body.
  void SetUp() override {
    cli_.signIn();
    app_ = createProjectAndApp(cli_);
    ASSERT_EQ(api_.login(kEmail, sandbox_.password()).status, 200);
    ASSERT_EQ(api_.post("/dashboard/projects/" + app_.projectID + "/select", Json::object()).status, 204);
  }

  std::string appPath(const std::string& rest) const { return "/dashboard/apps/" + app_.appID + rest; }

  // Content travels as a string inside the request body even when the format is "json", which lets
  // the tests send malformed documents. The activate flag must match the one later given to apply,
  // because it changes the digest.
  Api::Answer preview(const std::string& format, const std::string& content, bool activate = false) const {
    return api_.post(appPath("/catalog-import/preview"),
                     Json{{"format", format}, {"content", content}, {"activate_current", activate}});
  }

  // Takes the digest of an earlier preview as the caller's proof of which plan it saw. Format,
  // content and flag have to repeat that preview, and the app's catalog must not have changed
  // since, or the answer is 409.
  Api::Answer apply(const std::string& format, const std::string& content, const std::string& digest,
                    bool activate = false) const {
    return api_.post(
        appPath("/catalog-import/apply"),
        Json{{"format", format}, {"content", content}, {"activate_current", activate}, {"expected_digest", digest}});
  }

  // Declaration order matters: cli_ and api_ are initialised from sandbox_, so it has to be
  // constructed before them, and it is destroyed after them.
  Sandbox sandbox_;
  Cli cli_{sandbox_};
  CreatedApp app_;
  Api api_{sandbox_.origin()};
};

TEST_F(SandboxCatalog, PreviewThenApplyThroughTheCLI) {
  std::string file = cli_.file("catalog.csv");
  writeFile(file, kTemplateCatalog);

  // Without --apply the command only plans, so the apply below still finds all 8 records to
  // create.
  auto shown = cli_.run({"--json", "migrate", "file", file, app_.appID});
  ASSERT_EQ(shown.status, 0) << shown.all();
  Json plan = parse(shown.out);
  EXPECT_EQ(plan.value("canApply", false), true);
  EXPECT_EQ(plan["counts"], (Json{{"create", 8}, {"keep", 0}, {"conflicts", 0}}));
  EXPECT_EQ(plan.value("source", ""), "csv");
  EXPECT_EQ(plan["digest"].get<std::string>().size(), 64u);

  // The app ID is left out this time; the appId check below shows that the CLI settled on the same
  // app.
  auto applied = cli_.run({"--json", "--yes", "migrate", "file", file, "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.all();
  Json result = parse(applied.out);
  EXPECT_EQ(result.value("appId", ""), app_.appID);
  EXPECT_EQ(result["counts"].value("create", -1), 8);
  // The fallback is the opposite of the expected value, so a missing field fails the check instead
  // of passing it. The -1 fallbacks for counts work the same way.
  EXPECT_EQ(result.value("alreadyApplied", true), false);

  // The same file against the now filled catalog moves all 8 records from create to keep. The
  // single history entry below shows that such a run records no import.
  auto again = cli_.run({"--json", "--yes", "migrate", "file", file, "--apply"});
  ASSERT_EQ(again.status, 0) << again.all();
  Json unchanged = parse(again.out);
  EXPECT_EQ(unchanged.value("status", ""), "unchanged");
  EXPECT_EQ(unchanged["counts"], (Json{{"create", 0}, {"keep", 8}, {"conflicts", 0}}));

  auto history = cli_.run({"--json", "migrate", "history"});
  ASSERT_EQ(history.status, 0) << history.all();
  Json imports = parse(history.out);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].value("id", ""), result.value("id", ""));

  // A renamed product now conflicts: the plan is shown and the apply refused.
  std::string renamed = kTemplateCatalog;
  // The 11 is the length of "Pro monthly", and only its first occurrence changes. If the template
  // lost that text, find would return npos and replace would throw.
  renamed.replace(renamed.find("Pro monthly"), 11, "Pro per month");
  writeFile(file, renamed);
  auto blocked = cli_.run({"--json", "--yes", "migrate", "file", file, "--apply"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("the import is blocked; resolve its issues before applying"), std::string::npos)
      << blocked.all();
  // Standard output starts with the plan on one line, so only the text before the first newline is
  // parsed. With no newline, substr keeps the whole output.
  Json blockedPlan = parse(blocked.out.substr(0, blocked.out.find('\n')));
  EXPECT_EQ(blockedPlan["counts"].value("conflicts", 0), 1);
}

TEST_F(SandboxCatalog, ApplyNeedsTheDigestOfTheCurrentPlanAndReportsRepeats) {
  auto previewAll = preview("csv", kTemplateCatalog);
  ASSERT_EQ(previewAll.status, 200) << previewAll.raw;
  std::string staleDigest = previewAll.body.value("digest", "");

  // Another import lands between the preview and its apply.
  auto previewApple = preview("csv", kAppleRowOnly);
  auto appliedApple = apply("csv", kAppleRowOnly, previewApple.body.value("digest", ""));
  ASSERT_EQ(appliedApple.status, 200) << appliedApple.raw;
  EXPECT_EQ(appliedApple.body["counts"].value("create", -1), 5);

  // The template's plan was 8 creations when this digest was taken and is 3 creations with 5 keeps
  // now, so the old digest no longer matches.
  auto stale = apply("csv", kTemplateCatalog, staleDigest);
  EXPECT_EQ(stale.status, 409) << stale.raw;
  // A digest of the right length that matches no plan is a conflict, 409, while an empty one is a
  // bad request, 400.
  EXPECT_EQ(apply("csv", kTemplateCatalog, std::string(64, '0')).status, 409);
  EXPECT_EQ(apply("csv", kTemplateCatalog, "").status, 400);

  auto fresh = preview("csv", kTemplateCatalog);
  EXPECT_EQ(fresh.body["counts"], (Json{{"create", 3}, {"keep", 5}, {"conflicts", 0}}));
  std::string digest = fresh.body.value("digest", "");
  EXPECT_NE(digest, staleDigest);
  auto first = apply("csv", kTemplateCatalog, digest);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body.value("alreadyApplied", true), false);
  // After the first apply the plan has changed again, yet this digest is not answered as stale:
  // the service recognises a finished import and returns its ID.
  auto repeat = apply("csv", kTemplateCatalog, digest);
  ASSERT_EQ(repeat.status, 200) << repeat.raw;
  EXPECT_EQ(repeat.body.value("alreadyApplied", false), true);
  EXPECT_EQ(repeat.body.value("id", ""), first.body.value("id", ""));

  auto history = api_.get(appPath("/catalog-imports"));
  ASSERT_EQ(history.status, 200);
  ASSERT_EQ(history.body["imports"].size(), 2u) << "a repeat is not a new import";
  EXPECT_EQ(history.body["imports"][0].value("id", ""), first.body.value("id", "")) << "newest first";
  EXPECT_EQ(history.body["imports"][1].value("id", ""), appliedApple.body.value("id", ""));
}

TEST_F(SandboxCatalog, ReportsIssuesAndConflictsInThePlan) {
  struct Case {
    std::string name, format, content, code;
  };
  std::vector<Case> cases = {
      {"unknown platform", "csv", std::string(kCatalogHeader) + "windows,pro,Pro,subscription,,,,,,,,,\n", "product"},
      {"bad position", "csv",
       std::string(kCatalogHeader) + "apple,pro,Pro,subscription,,,,default,Default,p,monthly,x,\n", "csv"},
      {"unknown column", "csv", "platform,product_id,price\napple,pro,1\n", "csv"},
      {"bad quoting", "csv", std::string(kCatalogHeader) + "apple,\"pro,Pro\n", "csv"},
      {"not JSON", "json", "{\"version\": 1,", "json"},
      {"wrong version", "json", R"({"version":2,"source":"manual","products":[{"platform":"apple","product_id":"p"}]})",
       "version"},
      {"unknown format", "xlsx", "anything", "format"},
  };
  // Unreadable content is still a successful preview with status 200; the trouble is reported in
  // the plan's issues. Applying it is then refused with 400, not the 409 of a digest mismatch.
  for (const auto& c : cases) {
    auto plan = preview(c.format, c.content);
    ASSERT_EQ(plan.status, 200) << c.name << ": " << plan.raw;
    EXPECT_FALSE(plan.body.value("canApply", true)) << c.name;
    ASSERT_FALSE(plan.body["issues"].empty()) << c.name;
    EXPECT_EQ(plan.body["issues"][0].value("code", ""), c.code) << c.name << ": " << plan.raw;
    EXPECT_EQ(apply(c.format, c.content, plan.body.value("digest", "")).status, 400) << c.name;
  }

  // A package that takes a stored package's position conflicts with it.
  ASSERT_EQ(apply("csv", kAppleRowOnly, preview("csv", kAppleRowOnly).body.value("digest", "")).status, 200);
  // The row applied just above stored monthly_apple at position 0 of the default set, and
  // annual_apple asks for position 0 of that same set, which gives one conflict.
  auto crowded =
      preview("csv", std::string(kCatalogHeader) +
                         "apple,pro.annual,Pro annual,subscription,,,,default,Default,annual_apple,annual,0,\n");
  EXPECT_EQ(crowded.body["counts"].value("conflicts", 0), 1) << crowded.raw;
  EXPECT_EQ(apply("csv", "x", crowded.body.value("digest", "")).status, 409) << "the digest binds the content";
}

TEST_F(SandboxCatalog, ActivatesTheCurrentProductSetOnlyWhenAsked) {
  // The extra brace level makes products, packages and product_sets arrays of one object each.
  // Empty lists are spelled Json::array() because a bare {} would become null.
  Json catalog = {
      {"version", 1},
      {"source", "manual"},
      {"products", {{{"platform", "google"}, {"product_id", "pro_monthly"}}}},
      {"access_levels", Json::array()},
      {"mappings", Json::array()},
      {"product_sets",
       {{{"identifier", "default"},
         {"packages",
          {{{"identifier", "monthly"}, {"platform", "google"}, {"product_id", "pro_monthly"}, {"position", 0}}}}}}},
      {"current_product_set", "DEFAULT"}};
  std::string content = catalog.dump();
  auto plain = preview("json", content);
  EXPECT_FALSE(plain.body.contains("currentProductSet")) << plain.raw;

  auto activating = preview("json", content, true);
  // The catalog says "DEFAULT" while the set is identified as "default": the name is matched
  // without regard to case and reported in the set's own spelling.
  EXPECT_EQ(activating.body.value("currentProductSet", ""), "default") << activating.raw;
  // The flag is part of what the digest covers, so a preview without activation cannot be used to
  // apply with it. The apply below passes true for that reason.
  EXPECT_NE(activating.body.value("digest", ""), plain.body.value("digest", ""));
  ASSERT_EQ(apply("json", content, activating.body.value("digest", ""), true).status, 200);

  auto after = preview("json", content, true);
  EXPECT_FALSE(after.body.value("canApply", true)) << "the set is current already: " << after.raw;
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
