// `migrate purchases --apply --parallel N`: several receipts in flight on connections that are
// reused, a checkpoint that resumes whatever the parallelism, and the report in row order.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "e2e/purchases_support.h"

namespace quillbank::testing {
namespace {

using namespace purchases_e2e;

// Yields "token-0" up to "token-(count-1)". The CSV header is row 1, so token-i sits at CSV row i
// + 2.
std::vector<std::string> numberedTokens(int count) {
  std::vector<std::string> tokens;
  for (int i = 0; i < count; ++i) tokens.push_back("token-" + std::to_string(i));
  return tokens;
}

// Takes the parallelism as text, so that a test can also pass values that are not numbers, such as
// "eight".
RunResult applyWith(const ImportSetup& setup, const std::string& parallel, bool resume = false) {
  auto args = setup.applyArgs(resume);
  args.insert(args.end(), {"--parallel", parallel});
  return runWithConfig(setup.config, args, {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
}

// 0 and 33 lie just outside the range at either end; -1 also shows that a leading minus is read as
// the flag's value and not as another flag.
TEST(PurchasesParallel, OutOfRangeIsRefusedBeforeAnythingIsSent) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a"}));
  for (const char* parallel : {"0", "33", "-1"}) {
    auto result = applyWith(setup, parallel);
    EXPECT_EQ(result.status, 1) << parallel;
    EXPECT_EQ(result.err, "Error: --parallel must be between 1 and 32\n") << parallel;
  }
  auto result = applyWith(setup, "eight");
  EXPECT_EQ(result.err, "Error: invalid argument \"eight\" for \"--parallel\" flag: not a whole number\n");
  // Both kinds of refusal, by range and by syntax, must come before the checkpoint is created;
  // otherwise a corrected command would find a file in its way and be refused for lack of
  // --resume.
  EXPECT_TRUE(setup.fake.bodies().empty());
  EXPECT_FALSE(fileExists(setup.checkpoint));
}

// A checkpoint does not depend on how many receipts were in flight when it was written.
TEST(PurchasesParallel, CheckpointResumesWithAnotherParallelism) {
  struct Case {
    const char* first;
    const char* second;
  };
  for (const auto& c : {Case{"8", "1"}, Case{"1", "8"}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    ImportSetup setup;
    const int rows = 40;
    setup.writeCSV(googleCSV(numberedTokens(rows)));
    // The closing quote ends the match at the token's own end, so a longer number that starts with
    // 20 would not match. The answer is used up by the first run, which is why the resume gets
    // this row accepted.
    setup.fake.answer("token-20\"", ReceiptFake::refused(500));  // stops the first run part-way
    auto first = applyWith(setup, c.first);
    EXPECT_EQ(first.status, 1) << first.err;
    auto stopped = Json::parse(first.out);
    // token-20 is the 21st purchase, so it is reported as CSV row 22.
    EXPECT_EQ(stopped["failed"], Json::array({failure(22, 500, "receipt was not accepted (HTTP 500)")}));
    // The count is taken from the report because it is not fixed: with eight receipts in flight,
    // rows after token-20 may be accepted before the import stops. Whatever the number, each
    // accepted row has one line after the header.
    EXPECT_EQ(setup.checkpointLines().size(), 1u + stopped["accepted"].get<size_t>());

    auto second = applyWith(setup, c.second, true);
    EXPECT_EQ(second.status, 0) << second.err;
    auto finished = Json::parse(second.out);
    EXPECT_EQ(finished["already_completed"], stopped["accepted"]);
    EXPECT_EQ(finished["accepted"].get<int>() + stopped["accepted"].get<int>(), rows);
    EXPECT_EQ(finished["remaining"], 0);
    EXPECT_EQ(setup.checkpointLines().size(), 1u + rows);
    // The two counts check different things: 40 distinct bodies mean that no row was lost, and 40
    // accepted bodies in all mean that none was accepted in both runs.
    EXPECT_EQ(setup.fake.distinctAccepted().size(), static_cast<size_t>(rows));
    EXPECT_EQ(setup.fake.acceptedBodies().size(), static_cast<size_t>(rows)) << "no row accepted twice";
  }
}

// Sixty receipts over at most one or four connections can only work if connections are reused. The
// check is an upper bound because an import may get by with fewer connections than it is allowed.
TEST(PurchasesParallel, ConnectionsAreBoundedAndReused) {
  for (const char* parallel : {"1", "4"}) {
    SCOPED_TRACE(parallel);
    ImportSetup setup;
    setup.writeCSV(googleCSV(numberedTokens(60)));
    auto result = applyWith(setup, parallel);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(setup.fake.bodies().size(), 60u);
    EXPECT_LE(setup.fake.connections().size(), static_cast<size_t>(std::stoi(parallel)));
  }
}

// Rows finish out of order; the notes count up in the order they finish, the report lists the
// failures by row.
TEST(PurchasesParallel, NotesFollowCompletionAndFailuresAreSortedByRow) {
  // A 409 does not stop the import, so all four rows reach an outcome although three of them are
  // refused.
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c", "token-d"}));
  setup.fake.answer("token-a", ReceiptFake::refused(409))
      .answer("token-c", ReceiptFake::refused(409))
      .answer("token-d", ReceiptFake::refused(409));
  // token-a is answered only after token-d: the last row fails first.
  std::mutex mutex;
  std::condition_variable changed;
  bool dAnswered = false;
  // Needs --parallel 4: token-d has to be sent while token-a is still held. Waiting on the
  // condition releases the mutex, without which token-d's handler could not set the flag. The
  // 20-second limit turns a missing token-d into a failed test instead of a hang.
  setup.fake.beforeAnswer([&](const std::string& body) {
    std::unique_lock lock(mutex);
    if (body.find("token-a") != std::string::npos) {
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return dAnswered; });
    } else if (body.find("token-d") != std::string::npos) {
      dAnswered = true;
      changed.notify_all();
    }
  });
  auto result = applyWith(setup, "4");
  EXPECT_EQ(result.status, 1);
  // Refused rows count as remaining, so one accepted row of four leaves three. The failures must
  // read 2, 4, 5 although row 2 was held back until row 5's turn.
  EXPECT_EQ(Json::parse(result.out), report(1, 0, setup.checkpoint,
                                            Json::array({failure(2, 409, "receipt was not accepted (HTTP 409)"),
                                                         failure(4, 409, "receipt was not accepted (HTTP 409)"),
                                                         failure(5, 409, "receipt was not accepted (HTTP 409)")}),
                                            3));
  // The note counts accepted rows, not positions in the file: token-b is the second purchase, yet
  // the first one verified.
  EXPECT_NE(result.err.find("Verified 1 of 4 records (CSV row 3).\n"), std::string::npos) << result.err;
  EXPECT_TRUE(result.err.ends_with(kNotAccepted)) << result.err;
}

TEST(PurchasesParallel, IdenticalRowsAreSentOnce) {
  ImportSetup setup;
  // Rows 2, 3 and 5 are the same purchase. One of them is sent and the other two are reported as
  // already completed, which gives two accepted, two completed and none remaining.
  setup.writeCSV(googleCSV({"token-a", "token-a", "token-b", "token-a"}));
  auto result = applyWith(setup, "4");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(setup.fake.bodies().size(), 2u);
  EXPECT_EQ(Json::parse(result.out), report(2, 2, setup.checkpoint, Json::array(), 0));
}

}  // namespace
}  // namespace quillbank::testing
