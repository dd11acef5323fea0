// Resuming an import from its checkpoint: what is skipped, what is sent again, what is refused,
// and the lock that keeps a second import off the same checkpoint.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "e2e/purchases_support.h"
#include "e2e/session_gate.h"

namespace quillbank::testing {
namespace {

using namespace purchases_e2e;
namespace fs = std::filesystem;

// Runs the same import three times: the first creates the checkpoint, the second is refused
// because the file exists and --resume is missing, and the third resumes with nothing left to do.
TEST(PurchasesResume, FinishedImportSendsNothing) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b"}));
  ASSERT_EQ(setup.apply().status, 0);
  std::string before = readFile(setup.checkpoint);

  auto again = setup.apply();
  EXPECT_TRUE(again.err.ends_with("Error: checkpoint must be a new writable file, or an existing file with --resume\n"))
      << again.err;

  auto resumed = setup.apply(true);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  // Both rows move from accepted to already completed; the two never count the same row.
  EXPECT_EQ(Json::parse(resumed.out), report(0, 2, setup.checkpoint, Json::array(), 0));
  EXPECT_EQ(setup.fake.bodies().size(), 2u) << "nothing sent on resume";
  // Compared byte for byte: a resume with nothing to send neither appends to the checkpoint nor
  // rewrites it.
  EXPECT_EQ(readFile(setup.checkpoint), before);
}

TEST(PurchasesResume, PartlyRefusedImportSendsOnlyTheRest) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  // A 500 stops the import, so token-c is not tried. The scripted answer serves one receipt; on
  // the resume token-b gets the fake's normal acceptance.
  setup.fake.answer("token-b", ReceiptFake::refused(500));
  auto first = setup.apply();
  EXPECT_EQ(first.status, 1);
  // The refused token-b and the unsent token-c both remain.
  EXPECT_EQ(Json::parse(first.out)["remaining"], 2);

  auto resumed = setup.apply(true);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Json::parse(resumed.out), report(2, 1, setup.checkpoint, Json::array(), 0));
  // The count carries on from the checkpoint: token-b is the first row sent by this run but the
  // second verified of the whole file.
  EXPECT_NE(resumed.err.find("Verified 2 of 3 records (CSV row 3)."), std::string::npos) << resumed.err;
  // token-b appears twice, once for each run, while token-a, which the checkpoint records, appears
  // once.
  EXPECT_EQ(setup.fake.bodies(),
            (std::vector<std::string>{googleBody("user-token-a", "token-a"), googleBody("user-token-b", "token-b"),
                                      googleBody("user-token-b", "token-b"), googleBody("user-token-c", "token-c")}));
}

TEST(PurchasesResume, PartialLastLineIsCutAndItsRowSentAgain) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  ASSERT_EQ(setup.apply().status, 0);
  std::string content = readFile(setup.checkpoint);
  // The search starts before the file's final line feed and so finds the one that ends the line
  // before the last. With "H\nA\nB\nC\n", 8 bytes, it starts at 6 and finds 5, so the last line
  // begins at 6.
  size_t lastLine = content.rfind('\n', content.size() - 2) + 1;
  // Keeps 25 bytes of token-c's record and no line feed, as a crash in the middle of a write
  // would. The header and the first two records stay whole.
  writeFile(setup.checkpoint, content.substr(0, lastLine + 25));  // an append cut short

  auto resumed = setup.apply(true);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Json::parse(resumed.out), report(1, 2, setup.checkpoint, Json::array(), 0));
  auto bodies = setup.fake.bodies();
  // Three receipts from the first run and one from the resume, which must be token-c's alone.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies.back(), googleBody("user-token-c", "token-c"));
  auto lines = setup.checkpointLines();
  ASSERT_EQ(lines.size(), 4u);
  // Index 0 is the header, so index 3 is the third purchase, at CSV row 4. The cut piece must be
  // gone before the new record is appended, or this line would not parse.
  EXPECT_EQ(lines[3]["row"], 4);
  EXPECT_EQ(lines[3]["event_id"], "1002") << "the service already had it: the same event";
}

TEST(PurchasesResume, DamagedOrForeignCheckpointsAreRefused) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b"}));
  ASSERT_EQ(setup.apply().status, 0);
  std::string good = readFile(setup.checkpoint);

  std::string damaged = good;
  // The replacement has the same length and leaves valid JSON, and the record's row and digest
  // still match the CSV. Only the event ID, now with a leading zero, can get the record refused.
  damaged.replace(damaged.find("\"1000\""), 6, "\"0100\"");
  writeFile(setup.checkpoint, damaged);
  auto result = setup.apply(true);
  EXPECT_TRUE(result.err.ends_with("Error: checkpoint record does not match this purchase file\n")) << result.err;
  EXPECT_EQ(readFile(setup.checkpoint), damaged) << "not repaired";

  // The intact checkpoint goes back first, so that the app secret is the only thing wrong in the
  // next run.
  writeFile(setup.checkpoint, good);
  result = setup.apply(true, {{"QUILLBANK_APP_SECRET", std::string(ReceiptFake::kSecret) + "x"}});
  EXPECT_TRUE(result.err.ends_with(
      "Error: checkpoint belongs to a different file, API origin, or app secret; use the original inputs\n"))
      << result.err;
  // The added line feed brings no new purchase, yet the resume is refused: the checkpoint is bound
  // to the bytes of the file, not to the rows read from it.
  setup.writeCSV(googleCSV({"token-a", "token-b"}) + "\n");  // one byte more
  result = setup.apply(true);
  EXPECT_TRUE(result.err.ends_with(
      "Error: checkpoint belongs to a different file, API origin, or app secret; use the original inputs\n"))
      << result.err;

  // The arguments are written out because this run names a checkpoint that does not exist. With
  // --resume that is an error; the import does not quietly start a new file.
  result = runWithConfig(setup.config,
                         {"migrate", "purchases", setup.csv, "--apply", "--yes", "--resume", "--checkpoint",
                          setup.dir.file("missing.jsonl"), "--api-url", setup.fake.origin()},
                         {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
  EXPECT_TRUE(result.err.ends_with(
      "Error: resume checkpoint must be an existing regular private file up to 32 MiB (chmod 600)\n"))
      << result.err;
  // The two receipts are those of the first import: each refused resume stopped before sending
  // anything, and none left a lock behind.
  EXPECT_EQ(setup.fake.bodies().size(), 2u);
  EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
}

// A resume refused for other inputs names the one that differs beside the error, and says when the
// checkpoint records no row, so that it can simply go; the app secret is named, never shown.
TEST(PurchasesResume, RefusalNotesSayWhatDiffers) {
  // The other secret contains the real one as its beginning, so a single search of the output for
  // the real one also catches a leak of this one.
  const std::string otherSecret = std::string(ReceiptFake::kSecret) + "x";
  const std::string kSecretNote =
      "The app secret's digest differs from the checkpoint's: it was made with another app secret.\n";
  struct Case {
    const char* name;
    bool refused;  // the first import's rows were all refused: its checkpoint records none
    // Resumes differently from the first import; returns the run and the notes expected of it.
    std::function<std::pair<RunResult, std::string>(ImportSetup&)> resume;
  };
  const Case cases[] = {
      {"the file", false,
       [](ImportSetup& setup) {
         // Overwrites the CSV at the same path, so the path stays as it was and only the content's
         // digest differs.
         setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
         return std::pair(setup.apply(true),
                          std::string("The purchase file's digest differs from the checkpoint's: the file changed, or "
                                      "it is another one.\n"));
       }},
      {"the API origin", false,
       [](ImportSetup& setup) {
         auto args = setup.applyArgs(true);
         // The index depends on the order in which applyArgs builds a resume's arguments; if that
         // order changes, this must follow. Nothing has to listen at the new address, since the
         // resume is refused before it sends.
         args[8] = "http://127.0.0.1:1";  // the value of --api-url
         auto result = runWithConfig(setup.config, args, {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
         return std::pair(result, "The API origin differs from the checkpoint's: it was made for " +
                                      setup.fake.origin() + ", not http://127.0.0.1:1.\n");
       }},
      {"the app secret", false,
       [&](ImportSetup& setup) {
         return std::pair(setup.apply(true, {{"QUILLBANK_APP_SECRET", otherSecret}}), kSecretNote);
       }},
      {"no row recorded", true,
       [&](ImportSetup& setup) {
         // Both notes are expected, first what differs and then that the checkpoint can be
         // removed.
         return std::pair(setup.apply(true, {{"QUILLBANK_APP_SECRET", otherSecret}}),
                          kSecretNote + "The checkpoint records no accepted row; remove it to start over.\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportSetup setup;
    setup.writeCSV(googleCSV({"token-a", "token-b"}));
    // A 401 on the first row stops the import before token-b, so the checkpoint is left with its
    // header and no record.
    if (c.refused) setup.fake.answer("token-a", ReceiptFake::refused(401));
    ASSERT_EQ(setup.apply().status, c.refused ? 1 : 0);
    auto [result, notes] = c.resume(setup);
    EXPECT_EQ(result.status, 1);
    // The notes must stand directly before the error, so a note that does not belong there, such
    // as the advice to remove a checkpoint that does hold rows, fails the case as well.
    EXPECT_TRUE(result.err.ends_with(
        notes + "Error: checkpoint belongs to a different file, API origin, or app secret; use the original inputs\n"))
        << result.err;
    EXPECT_EQ(result.all().find(ReceiptFake::kSecret), std::string::npos);
    EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
  }

  // Under --json, the error alone.
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a"}));
  ASSERT_EQ(setup.apply().status, 0);
  auto args = setup.applyArgs(true);
  args.push_back("--json");
  auto result = runWithConfig(setup.config, args, {{"QUILLBANK_APP_SECRET", otherSecret}});
  // Compared whole, not by its ending: a note before the JSON object would break a program that
  // parses standard error.
  EXPECT_EQ(result.err,
            "{\"error\":\"checkpoint belongs to a different file, API origin, or app secret; use the original "
            "inputs\"}\n");
}

TEST(PurchasesResume, SecondImportOnTheSameCheckpointIsRefusedWhileTheFirstRuns) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b"}));
  Gate gate;
  // Holding token-b's answer keeps the first import alive, with its lock in place, for as long as
  // the second one runs.
  setup.fake.beforeAnswer([&](const std::string& body) {
    if (body.find("token-b") != std::string::npos) gate.arriveAndWait();
  });
  Process first(setup.applyOptions(), setup.dir.path());
  ASSERT_TRUE(gate.waitForArrival());

  // Another profile, so that only the checkpoint's lock stands in the way.
  auto args = setup.applyArgs(true);
  args.push_back("--profile");
  args.push_back("second");
  // Returns only when the second import has ended, so its refusal is complete before the gate
  // opens.
  auto second = runWithConfig(setup.config, args, {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.ends_with(
      "Error: checkpoint is busy or cannot be locked; use a separate path, or remove its .lock only after confirming "
      "no import is running\n"))
      << second.err;
  // A refused import must not remove a lock it did not take; otherwise a third import could start
  // beside the first.
  EXPECT_TRUE(fileExists(setup.checkpoint + ".lock")) << "the first import keeps its lock";

  // Opened only after the checks on the second import, since from here the first one can finish
  // and remove its lock.
  gate.open();
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_EQ(Json::parse(first.out()), report(2, 0, setup.checkpoint, Json::array(), 0));
  EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
  // Both receipts belong to the first import, so the second sent nothing.
  EXPECT_EQ(setup.fake.bodies().size(), 2u);
}

}  // namespace
}  // namespace quillbank::testing
