// `migrate purchases`: its options as parsed, and what it does before a profile, a network or an
// app secret is needed.
#include "cli/commands/migrate_purchases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/in_process.h"
#include "fakes/error_of.h"
#include "fakes/support.h"
#include "platform/crypto.h"
#include "purchases/purchase_fixtures.h"

namespace quillbank::cli {
namespace {

namespace fs = std::filesystem;
using purchases::fixtures::appleJWS;
using purchases::fixtures::appleRow;
using purchases::fixtures::googleRow;
using testing::errorOf;
using testing::TempDir;

// Covers the purchase import up to the point where it would need credentials: parsing, the CSV
// template, the local preflight and the refusal of unusable options. The runs share one path, with
// `runMigratePurchases` writing to an in-process console whose output is then compared. A template
// request wins over the other options, and without `--apply` a CSV is only counted and digested.
// The checks on the profile directory after a run show that none of this loads or creates a
// profile.
TEST(MigratePurchasesCommand, ParsesItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    MigratePurchasesOptions expected;
  };
  const Case cases[] = {
      {{}, "", {}},
      {{"p.csv", "--apply", "--resume", "--checkpoint", "c.jsonl", "--parallel", "8"},
       "",
       {.csvPath = "p.csv", .apply = true, .resume = true, .checkpoint = "c.jsonl", .parallel = 8}},
      {{"--template"}, "", {.tmpl = true}},
      {{""}, "", {.csvPath = ""}},
      {{"a.csv", "b.csv"}, "accepts at most 1 arg(s), received 2", {}},
      {{"--parallel", "abc"}, "invalid argument \"abc\" for \"--parallel\" flag: not a whole number", {}},
  };
  for (const auto& c : cases) {
    // Starts from the defaults in each case, so an option not given is compared with its default
    // value.
    MigratePurchasesOptions got;
    std::ostringstream help;
    EXPECT_EQ(errorOf([&] { newMigratePurchasesCommand([&](const auto& o) { got = o; })->execute(c.args, help); }),
              c.error)
        << c.args.size();
    // After a failed parse `got` holds only defaults, and there is nothing further to compare.
    if (!c.error.empty()) continue;
    EXPECT_EQ(got.csvPath, c.expected.csvPath);
    EXPECT_EQ(got.apply, c.expected.apply);
    EXPECT_EQ(got.resume, c.expected.resume);
    EXPECT_EQ(got.tmpl, c.expected.tmpl);
    EXPECT_EQ(got.checkpoint, c.expected.checkpoint);
    EXPECT_EQ(got.parallel, c.expected.parallel);
  }
}

TEST(MigratePurchasesCommand, TemplateIgnoresEverythingElse) {
  TempDir config;
  const char* expected =
      "platform,app_user_id,store_payload,product_type\n"
      "google,your-stable-user-id,REPLACE_WITH_REAL_PURCHASE_TOKEN,subscription\n";
  // The second set also asks to apply a file that does not exist; identical output shows that
  // neither the path nor `apply` is acted on.
  for (const MigratePurchasesOptions& options :
       {MigratePurchasesOptions{.tmpl = true},
        MigratePurchasesOptions{.csvPath = "/missing.csv", .apply = true, .tmpl = true}}) {
    InProcess run(config.path());
    runMigratePurchases(run.context, options, run.runner->console, run.runner->session);
    EXPECT_EQ(run.out.str(), expected);
    EXPECT_EQ(run.err.str(), "");
  }
  EXPECT_TRUE(fs::is_empty(config.path())) << "no profile is loaded";
}

TEST(MigratePurchasesCommand, PreflightNeedsNoProfileNetworkOrSecret) {
  TempDir dir;
  // One Apple row and two identical Google rows. The summary counts 3 records, 2 of them from
  // Google, and 1 duplicate: a repeat is reported but stays in the totals.
  std::string csv = std::string(purchases::fixtures::kHeader) +
                    appleRow("user-1", appleJWS("com.example", "2000000001", "1000000001")) +
                    googleRow("user-2", "token-1") + googleRow("user-2", "token-1");
  testing::writeFile(dir.file("p.csv"), csv);
  std::string config = dir.file("config");
  {
    InProcess run(config);
    runMigratePurchases(run.context, {.csvPath = dir.file("p.csv"), .resume = true, .checkpoint = "x"},
                        run.runner->console, run.runner->session);
    EXPECT_EQ(run.err.str(), "");
    // The keys come out in alphabetical order, and the digest is the SHA-256 of the file's exact
    // bytes, so a change of header or line ending changes it.
    EXPECT_EQ(run.out.str(),
              "{\n"
              "  \"apple\": 1,\n"
              "  \"duplicate_records\": 1,\n"
              "  \"file_digest\": \"" +
                  platform::sha256Hex(csv) +
                  "\",\n"
                  "  \"google\": 2,\n"
                  "  \"next\": \"Run with --apply --checkpoint ./purchase-import.jsonl. The app secret selects the "
                  "destination; only server-verified evidence is accepted. Normal webhooks can fire.\",\n"
                  "  \"records\": 3,\n"
                  "  \"status\": \"preflight\"\n"
                  "}\n");
  }
  // The configuration directory was never created by the test, so its absence shows that the run
  // did not create it either.
  EXPECT_FALSE(fs::exists(config)) << "the profile is not touched";
  // `resume` and a checkpoint named "x" were passed, but without `apply` no checkpoint file is
  // written.
  EXPECT_FALSE(fs::exists("x"));

  InProcess run(config);
  run.runner->json = true;
  runMigratePurchases(run.context, {.csvPath = dir.file("p.csv")}, run.runner->console, run.runner->session);
  std::string out = run.out.str();
  // The first newline is also the last character, so there is exactly one line.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one compact line";
  EXPECT_EQ(nlohmann::json::parse(out)["records"], 3);
}

TEST(MigratePurchasesCommand, AFileIsNeededUnlessATemplateIsAsked) {
  TempDir config;
  InProcess run(config.path());
  // Default options have neither a path nor the template flag.
  EXPECT_EQ(errorOf([&] { runMigratePurchases(run.context, {}, run.runner->console, run.runner->session); }),
            "choose a purchase CSV, or use --template");
  // 33 is one above the upper bound. The range is enforced by the run itself, so options built
  // without the parser are covered as well.
  EXPECT_EQ(errorOf([&] {
              runMigratePurchases(run.context, {.csvPath = "p.csv", .parallel = 33}, run.runner->console,
                                  run.runner->session);
            }),
            "--parallel must be between 1 and 32");
}

}  // namespace
}  // namespace quillbank::cli
