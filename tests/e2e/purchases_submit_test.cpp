// `migrate purchases --apply` against a scripted receipt endpoint: what is sent, the stop rules,
// retries, the report and the checkpoint it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/purchases_support.h"
#include "e2e/session_gate.h"

namespace quillbank::testing {
namespace {

using namespace purchases_e2e;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
namespace fs = std::filesystem;

// A one-second wait, so that three 503s cost two seconds instead of the default one and two.
const std::pair<std::string, std::string> kRetryAfterOne = {"Retry-After", "1"};
// An HTTP date that has already passed keeps the default wait.
const std::pair<std::string, std::string> kRetryAfterPast = {"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"};

// Follows one clean import through everything it leaves behind: the receipts sent, the report, the
// notes, the checkpoint and the locks. token-a gets the fake's own event ID and token-b a scripted
// one, to show that the recorded ID is the service's.
TEST(PurchasesSubmit, AcceptedRowsAreRecordedAndReported) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b"}));
  setup.fake.answer("token-b", ReceiptFake::accepted("77", true));
  auto result = setup.apply();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(setup.fake.bodies(),
            (std::vector<std::string>{googleBody("user-token-a", "token-a"), googleBody("user-token-b", "token-b")}));
  EXPECT_EQ(Json::parse(result.out), report(2, 0, setup.checkpoint, Json::array(), 0));
  EXPECT_EQ(result.err,
            "Submit 2 records to " + setup.fake.origin() +
                ". The app secret selects the destination app; --project and the dashboard's selected app do not "
                "apply. Normal access-change webhooks may fire.\n"
                "Verified 1 of 2 records (CSV row 2).\n"
                "Verified 2 of 2 records (CSV row 3).\n");

  // The checkpoint binds file, origin and secret by digest and holds nothing else of the rows.
  auto lines = setup.checkpointLines();
  ASSERT_EQ(lines.size(), 3u);
  // The file digest covers the CSV's raw bytes, so even a change that leaves the purchases alike
  // gives another header.
  EXPECT_EQ(lines[0], (Json{{"version", 1},
                            {"file_digest", sha256Hex(readFile(setup.csv))},
                            {"api", setup.fake.origin()},
                            {"key_digest", sha256Hex(ReceiptFake::kSecret)}}));
  // A row's digest is taken over the exact request body. The row number counts the CSV header, so
  // the first purchase is row 2.
  EXPECT_EQ(lines[1],
            (Json{{"row", 2}, {"digest", sha256Hex(googleBody("user-token-a", "token-a"))}, {"event_id", "1000"}}));
  EXPECT_EQ(lines[2]["event_id"], "77");
  std::string content = readFile(setup.checkpoint);
  // "user-token" is the shared beginning of both user IDs, so this one search covers both rows.
  for (const char* secret : {"token-a", "user-token", ReceiptFake::kSecret}) {
    EXPECT_EQ(content.find(secret), std::string::npos) << secret;
  }
  // Readable and writable by the owner alone; a resume asks for a private file, so a wider mode
  // here would leave a checkpoint that cannot be resumed.
  EXPECT_EQ(fileMode(setup.checkpoint), 0600u);
  // An import takes two locks, one beside the checkpoint and one beside the profile's
  // configuration, and both must be gone when it ends.
  EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
  EXPECT_FALSE(fileExists(setup.config + "/staging.json.lock"));
  EXPECT_EQ(result.all().find(ReceiptFake::kSecret), std::string::npos);
  setup.fake.verify();
}

TEST(PurchasesSubmit, ConflictGoesOnAndUnauthorizedStops) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c", "token-d"}));
  // A 409 concerns one purchase, so the import goes on to token-b; a 401 would meet every later
  // row too, so it ends the import at token-c.
  setup.fake.answer("token-a", ReceiptFake::refused(409)).answer("token-c", ReceiptFake::refused(401));
  auto result = setup.apply();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(setup.fake.bodies().size(), 3u) << "token-d is not sent after the 401";
  // Three rows remain but only two are listed as failed: token-d was never tried, so it has no
  // failure to report.
  EXPECT_EQ(Json::parse(result.out), report(1, 0, setup.checkpoint,
                                            Json::array({failure(2, 409, "receipt was not accepted (HTTP 409)"),
                                                         failure(4, 401, "receipt was not accepted (HTTP 401)")}),
                                            3));
  EXPECT_TRUE(result.err.ends_with(kNotAccepted));
  // The header and token-b's record; refused rows leave nothing in the checkpoint, which is what
  // makes a resume send them again.
  EXPECT_EQ(setup.checkpointLines().size(), 2u);
  EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
}

TEST(PurchasesSubmit, RetryRules) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;  // for token-a, in order
    // Empty when all rows are accepted; the expected exit status is derived from it.
    Json failed;
    size_t sent;  // receipts in all, token-b's included
    int accepted;
    // Cases without a retry leave it out and get zero, which any run satisfies.
    milliseconds leastWait{0};  // the retry waits the run must have spent
  };
  // Whether token-b is sent shows if the import went on. A 503 is tried three times at most: one
  // 503 gives two tries for token-a plus token-b, three receipts, while three 503s also give three
  // receipts, all token-a's. A requested wait of 61 seconds is not waited out, so one receipt is
  // sent. A 200 with event ID 0 and a redirect, which is not followed, each fail their row alone,
  // so token-b is still accepted.
  std::vector<Case> cases = {
      {"503 then 200", {ReceiptFake::refused(503, {kRetryAfterPast})}, Json::array(), 3, 2, milliseconds(1000)},
      {"503 three times stops",
       {ReceiptFake::refused(503, {kRetryAfterOne}), ReceiptFake::refused(503, {kRetryAfterOne}),
        ReceiptFake::refused(503, {kRetryAfterOne})},
       Json::array({failure(2, 503, "receipt was not accepted (HTTP 503)")}),
       3,
       0,
       milliseconds(2000)},
      {"Retry-After 61 stops",
       {ReceiptFake::refused(429, {{"Retry-After", "61"}})},
       Json::array({failure(2, 429, "service requested a longer retry delay; resume later")}),
       1,
       0},
      {"event_id 0 goes on",
       {ReceiptFake::accepted("0")},
       Json::array({failure(2, 200, "unconfirmed receipt response; resume to retry")}),
       2,
       1},
      {"redirect goes on",
       {ReceiptFake::refused(302, {{"Location", "http://127.0.0.1:1/v1/receipts"}})},
       Json::array({failure(2, 302, "receipt was not accepted (HTTP 302)")}),
       2,
       1},
  };
  for (auto& c : cases) {
    ImportSetup setup;
    setup.writeCSV(googleCSV({"token-a", "token-b"}));
    // Answers for the same token are used in the order they were added. After the last one the
    // fake accepts, which is how the single 503 ends in success.
    for (auto& answer : c.answers) setup.fake.answer("token-a", answer);
    auto started = steady_clock::now();
    auto result = setup.apply();
    // Only a lower bound, so a slow machine cannot fail it. Three tries have two waits between
    // them, hence 2000 ms at one second each.
    EXPECT_GE(steady_clock::now() - started, c.leastWait) << c.name;
    EXPECT_EQ(result.status, c.failed.empty() ? 0 : 1) << c.name << result.err;
    EXPECT_EQ(setup.fake.bodies().size(), c.sent) << c.name;
    auto rendered = Json::parse(result.out);
    EXPECT_EQ(rendered["failed"], c.failed) << c.name;
    EXPECT_EQ(rendered["accepted"], c.accepted) << c.name;
    // Each case has two rows, and whatever was not accepted remains, whether it failed or was
    // never sent.
    EXPECT_EQ(rendered["remaining"], 2 - c.accepted) << c.name;
    EXPECT_EQ(setup.checkpointLines().size(), 1u + c.accepted) << c.name;
  }
}

TEST(PurchasesSubmit, IdenticalRowsAreSentOnce) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-a", "token-b"}));
  auto result = setup.apply();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(setup.fake.bodies().size(), 2u);
  // The copy in row 3 is not sent but counts as already completed, so nothing remains.
  EXPECT_EQ(Json::parse(result.out), report(2, 1, setup.checkpoint, Json::array(), 0));
  // The count still reaches the total: it includes the copy, although only two receipts were sent.
  EXPECT_NE(result.err.find("Verified 3 of 3 records (CSV row 4)."), std::string::npos) << result.err;
}

// One request at a time: the copy of row 3 is counted only once row 4 has its outcome, exactly as
// when the rows are sent one after another.
TEST(PurchasesSubmit, IdenticalRowKeepsTheNotesSequentialAtParallelOne) {
  ImportSetup setup;
  // The purchases fill rows 2 to 8, and row 5 repeats row 3.
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c", "token-b", "token-d", "token-e", "token-f"}));
  auto args = setup.applyArgs();
  args.insert(args.end(), {"--parallel", "1"});
  auto result = runWithConfig(setup.config, args, {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out), report(6, 1, setup.checkpoint, Json::array(), 0));
  // The step from 3 to 5 is the copy in row 5, which is counted without a note of its own. Had it
  // been counted as soon as row 3 was accepted, the note for row 4 would read 4 of 7.
  EXPECT_EQ(result.err,
            "Submit 7 records to " + setup.fake.origin() +
                ". The app secret selects the destination app; --project and the dashboard's selected app do not "
                "apply. Normal access-change webhooks may fire.\n"
                "Verified 1 of 7 records (CSV row 2).\n"
                "Verified 2 of 7 records (CSV row 3).\n"
                "Verified 3 of 7 records (CSV row 4).\n"
                "Verified 5 of 7 records (CSV row 6).\n"
                "Verified 6 of 7 records (CSV row 7).\n"
                "Verified 7 of 7 records (CSV row 8).\n");
  EXPECT_EQ(setup.fake.bodies().size(), 6u);
}

TEST(PurchasesSubmit, NetworkErrorStopsTheImport) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b"}));
  auto args = setup.applyArgs();
  // The last argument is the value of --api-url; replacing it sends the import to a port that
  // refuses the connection.
  args.back() = "http://127.0.0.1:1";  // nothing listens there
  auto result = runWithConfig(setup.config, args, {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
  EXPECT_EQ(result.status, 1);
  // Status 0 stands for no HTTP answer at all. Row 2 is the only failure: the import stops there
  // and does not try token-b against the same dead address.
  EXPECT_EQ(Json::parse(result.out)["failed"],
            Json::array({failure(2, 0, "network error; resume to retry this purchase")}));
}

TEST(PurchasesSubmit, InterruptEndsTheRequestInFlightAndStillReports) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  Gate gate;
  // By the time token-b's receipt arrives, token-a has been accepted, so the interrupt lands with
  // one row done, one in flight and one unsent.
  setup.fake.beforeAnswer([&](const std::string& body) {
    if (body.find("token-b") != std::string::npos) gate.arriveAndWait();
  });
  Process process(setup.applyOptions(), setup.dir.path());
  ASSERT_TRUE(gate.waitForArrival());
  // Sent only after the receipt has reached the fake, so the signal cannot come too early, during
  // the start or between two requests.
  process.kill(SIGINT);
  // The program must end while its answer is still withheld, which proves that it gives up the
  // request and does not wait for the reply. The gate opens afterwards to release the fake's
  // handler.
  int status = process.wait();
  gate.open();
  EXPECT_EQ(status, 1);
  // The interrupted row is listed as failed without an HTTP status. It remains together with
  // token-c, which was not sent and so is not a failure.
  EXPECT_EQ(Json::parse(process.out()),
            report(1, 0, setup.checkpoint, Json::array({failure(3, 0, "context canceled")}), 2));
  EXPECT_TRUE(process.err().ends_with(kNotAccepted)) << process.err();
  // An interrupt, unlike a SIGKILL, lets the program clean up, so the next resume finds neither
  // lock in its way.
  EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
  EXPECT_FALSE(fileExists(setup.config + "/staging.json.lock"));
}

}  // namespace
}  // namespace quillbank::testing
