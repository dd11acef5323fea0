// `migrate purchases` before anything is sent: the template, the preflight summary, the input file
// rules, and the checks that run before the first receipt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/purchases_support.h"

namespace quillbank::testing {
namespace {

using namespace purchases_e2e;
namespace fs = std::filesystem;
using quillbank::purchases::fixtures::appleJWS;
using quillbank::purchases::fixtures::appleRow;

// Each case expects the error to be the whole of standard error and standard output to be empty,
// so an additional note or a partial summary fails the test too.
TEST(PurchasesCommand, InputFileErrors) {
  TempDir dir;
  writeFile(dir.file("bad.csv"), "platform,app_user_id\ngoogle,u1\n");
  writeFile(dir.file("private.csv"), "platform,app_user_id,store_payload\n", 0000);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
  // command has to refuse it without blocking.
  std::string fifo = dir.file("fifo.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The last entry has --apply but no --checkpoint, and the fault in the header is still the one
  // reported: the file is read before the checkpoint is asked for.
  std::vector<Case> cases = {
      {{"migrate", "purchases"}, "choose a purchase CSV, or use --template"},
      {{"migrate", "purchases", "--apply"}, "choose a purchase CSV, or use --template"},
      {{"migrate", "purchases", "a.csv", "b.csv"}, "accepts at most 1 arg(s), received 2"},
      {{"migrate", "purchases", dir.file("missing.csv")}, "could not open purchase CSV"},
      {{"migrate", "purchases", dir.path()}, "purchase CSV must be a regular file up to 64 MiB"},
      {{"migrate", "purchases", fifo}, "purchase CSV must be a regular file up to 64 MiB"},
      {{"migrate", "purchases", dir.file("bad.csv"), "--apply"}, "purchase CSV is missing store_payload"},
  };
  // Root can read a file whatever its mode, so this case would not fail as expected there.
  if (geteuid() != 0)
    cases.push_back({{"migrate", "purchases", dir.file("private.csv")}, "could not open purchase CSV"});
  for (const auto& c : cases) {
    auto result = runWithConfig(dir.file("config"), c.args);
    EXPECT_EQ(result.status, 1) << c.error;
    EXPECT_EQ(result.err, "Error: " + c.error + "\n");
    EXPECT_EQ(result.out, "");
  }

  // A file over 64 MiB is refused before it is read.
  std::string big = dir.file("big.csv");
  writeFile(big, "platform,app_user_id,store_payload\n");
  // 64u << 20 is 67108864 bytes, exactly 64 MiB, so the file is one byte over the limit. Its
  // header is valid, which leaves the size as the only reason to refuse it.
  fs::resize_file(big, (64u << 20) + 1);
  auto result = runWithConfig(dir.file("config"), {"migrate", "purchases", big});
  EXPECT_EQ(result.err, "Error: purchase CSV must be a regular file up to 64 MiB\n");
}

// A refused preflight: its first fault is the error; the next twenty rows with problems, how many
// more there are and the fault that ended the check come as notes before it, and not under --json.
TEST(PurchasesCommand, RefusedPreflightListsTheFurtherRows) {
  // The header counts as row 1, so the 25 amazon rows are rows 2 to 26. Row 2 becomes the error,
  // rows 3 to 22 are the twenty listed, and rows 23 to 26 are the "4 more". The last line has two
  // fields instead of four and ends the check after record 26.
  TempDir dir;
  std::string csv(quillbank::purchases::fixtures::kHeader);
  for (int i = 0; i < 25; ++i) csv += "amazon,user-" + std::to_string(i) + ",token,\n";  // rows 2 to 26
  csv += "google,user-x\n";                                                              // too few fields
  writeFile(dir.file("p.csv"), csv);
  std::string notes;
  for (int row = 3; row <= 22; ++row) notes += "row " + std::to_string(row) + ": platform must be apple or google\n";
  notes +=
      "…and 4 more rows with problems.\n"
      "invalid CSV record after record 26\n";

  auto result = runWithConfig(dir.file("config"), {"migrate", "purchases", dir.file("p.csv")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, notes + "Error: row 2: platform must be apple or google\n");

  // Under --json standard error must hold a single JSON object, so the notes are left out. The
  // preflight's error also comes before the one for the absent --checkpoint.
  result = runWithConfig(dir.file("config"), {"migrate", "purchases", dir.file("p.csv"), "--apply", "--json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "{\"error\":\"row 2: platform must be apple or google\"}\n");
}

// Each run supplies what the one before was refused for, so the error that appears next shows the
// order: checkpoint given, checkpoint not the input, app secret present, app secret well formed,
// confirmation.
TEST(PurchasesCommand, ApplyChecksRunInOrderBeforeAnythingIsSent) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-1"}));
  auto run = [&](std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return runWithConfig(setup.config, args, env);
  };

  auto result = run({"migrate", "purchases", setup.csv, "--apply"});
  EXPECT_EQ(result.err,
            "Error: --checkpoint is required with --apply; choose a private local path for resumable progress\n");

  // The same file, also when written relative to the working directory.
  std::string relative = fs::relative(setup.csv, fs::current_path()).string();
  // Three spellings of one file: absolute, relative, and with a "/./" in the middle. Comparing the
  // path strings would catch only the first.
  for (const auto& checkpoint : {setup.csv, relative, setup.dir.path() + "/./purchases.csv"}) {
    result = run({"migrate", "purchases", setup.csv, "--apply", "--checkpoint", checkpoint});
    EXPECT_EQ(result.err, "Error: checkpoint cannot be the purchase input file\n") << checkpoint;
  }
  EXPECT_FALSE(fs::exists(setup.config)) << "refused before the profile is loaded";

  // Complete except for the secret and --yes, so the runs below can add the secret through the
  // environment and still stop at the confirmation.
  std::vector<std::string> apply = {"migrate",      "purchases",      setup.csv,   "--apply",
                                    "--checkpoint", setup.checkpoint, "--api-url", setup.fake.origin()};
  result = run(apply);
  EXPECT_EQ(result.err,
            "Error: QuillBank app secret (QUILLBANK_APP_SECRET) is required; supply the documented "
            "flag/environment variable or run in an interactive terminal\n");

  // In turn: a public key's prefix, a valid secret with a trailing space, a tab inside, a prefix
  // that is too short, and the right prefix but not at the start.
  for (std::string secret : {std::string("qbk_pk_publishable_key"), std::string(ReceiptFake::kSecret) + " ",
                             std::string("qbk_sk_a\tb"), std::string("sk_12"), std::string("xqbk_sk_abc")}) {
    result = run(apply, {{"QUILLBANK_APP_SECRET", secret}});
    EXPECT_EQ(result.err,
              "Error: QUILLBANK_APP_SECRET must be an app secret starting with qbk_sk_, not an SDK public key\n")
        << secret;
  }

  // Without --yes and without a terminal the confirmation fails closed.
  result = run(apply, {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
  EXPECT_EQ(result.status, 1);
  // The plan is printed even though the run is refused, so someone without a terminal can read it
  // before adding --yes.
  EXPECT_EQ(result.err,
            "Submit 1 records to " + setup.fake.origin() +
                ". The app secret selects the destination app; --project and the dashboard's selected app do not "
                "apply. Normal access-change webhooks may fire.\n"
                "Error: review the plan, then run with --yes to apply it, or use an interactive terminal\n");
  EXPECT_EQ(result.out, "");
  // A refusal must leave no trace: neither a checkpoint file nor a receipt sent to the fake.
  EXPECT_FALSE(fs::exists(setup.checkpoint));
  EXPECT_TRUE(setup.fake.bodies().empty());
  setup.fake.verify();
}

TEST(PurchasesCommand, ConfirmationAtATerminal) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-1"}));
  RunOptions options = setup.applyOptions();
  // This relies on applyOptions() including --yes: erasing the end iterator, which find returns
  // when there is no match, is undefined.
  options.args.erase(std::find(options.args.begin(), options.args.end(), "--yes"));
  options.pty = true;
  options.stdinData = "no\n";
  auto result = run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.all().find("Submit these purchases for store verification? [y/N]: "), std::string::npos);
  EXPECT_NE(result.all().find("Error: cancelled; no changes were applied"), std::string::npos);
  EXPECT_TRUE(setup.fake.bodies().empty());

  // The same setup is used again, so this also shows that a cancelled run does not stand in the
  // way of a later one. As the first run sent nothing, the fake must now hold exactly one body.
  options.stdinData = "yes\n";
  result = run(options);
  EXPECT_EQ(result.status, 0) << result.all();
  EXPECT_EQ(setup.fake.bodies(), std::vector<std::string>{googleBody("user-token-1", "token-1")});
}

}  // namespace
}  // namespace quillbank::testing
