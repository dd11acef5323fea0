#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "platform/shared_line.h"

namespace quillbank::cli {
namespace {

using namespace std::chrono;

TEST(ProgressLineTest, RateAndTimeLeft) {
  struct Case {
    int64_t done;
    milliseconds elapsed;
    int64_t remaining;
    const char* text;
  };
  const Case cases[] = {
      {0, milliseconds(5000), 10, ""},  // no row yet: no rate
      {5, milliseconds(0), 10, ""},     // no time yet
      {41, milliseconds(1000), 19680, "41 rows/s, about 8 min left"},
      {5, milliseconds(2000), 10, "2.5 rows/s, about 4 s left"},
      {100, milliseconds(1000), 5950, "100 rows/s, about 1 min left"},  // 59.5 s rounds to a minute
      {1, milliseconds(2000), 7400, "0.5 rows/s, about 4 h 7 min left"},
      {1, milliseconds(1000), 7200, "1.0 rows/s, about 2 h left"},
      {20, milliseconds(1000), 0, "20 rows/s"},  // nothing left: no estimate
  };
  for (const auto& c : cases) EXPECT_EQ(rateText(c.done, c.elapsed, c.remaining), c.text) << c.text;
}

TEST(ProgressLineTest, WaitText) {
  EXPECT_EQ(waitText(milliseconds(1000)), "1 s");
  EXPECT_EQ(waitText(milliseconds(1500)), "2 s");  // never shorter than the wait
  EXPECT_EQ(waitText(seconds(60)), "1 min");
  EXPECT_EQ(waitText(seconds(65)), "1 min 5 s");
}

// The line is rewritten in place, cut to the terminal's width, and ended before other output.
TEST(ProgressLineTest, RewritesOneLineAndEndsIt) {
  std::ostringstream out;
  auto now = steady_clock::time_point();
  {
    ProgressLine line(out, 40, [&] { return now; });
    line.end();  // nothing open: nothing written
    EXPECT_EQ(out.str(), "");
    now += seconds(1);
    line.update("Verified 1 of 3 records (CSV row 2).", 1, 2);
    now += seconds(1);
    line.update("Verified 2 of 3 records (CSV row 3).", 2, 1);
    line.line("Waiting 2 s before retrying CSV row 4 (HTTP 503).");
    line.update("Verified 3 of 3 records (CSV row 4).", 3, 0);
  }  // the destructor ends the open line
  EXPECT_EQ(out.str(),
            "\r\x1b[KVerified 1 of 3 records (CSV row 2)."  // the rate does not fit in 39 columns
            "\r\x1b[KVerified 2 of 3 records (CSV row 3).\n"
            "Waiting 2 s before retrying CSV row 4 (HTTP 503).\n"
            "\r\x1b[KVerified 3 of 3 records (CSV row 4).\n");
}

TEST(ProgressLineTest, ShowsTheRateWhenItFits) {
  std::ostringstream out;
  auto now = steady_clock::time_point();
  ProgressLine line(out, 0, [&] { return now; });  // width unknown: nothing is cut
  now += seconds(2);
  line.update("Verified 4 of 10 records (CSV row 5).", 4, 6);
  line.end();
  line.end();  // ending twice writes one line break
  EXPECT_EQ(out.str(), "\r\x1b[KVerified 4 of 10 records (CSV row 5). 2.0 rows/s, about 3 s left\n");
}

TEST(ProgressLineTest, ShowsTheRequestsInFlightBesideTheRate) {
  std::ostringstream out;
  auto now = steady_clock::time_point();
  ProgressLine line(out, 0, [&] { return now; });
  line.update("Verified 1 of 10 records (CSV row 2).", 0, 9, 16);  // no rate yet
  now += seconds(1);
  line.update("Verified 2 of 10 records (CSV row 3).", 2, 8, 8);
  line.end();
  EXPECT_EQ(out.str(),
            "\r\x1b[KVerified 1 of 10 records (CSV row 2). 16 in flight"
            "\r\x1b[KVerified 2 of 10 records (CSV row 3). 2.0 rows/s, about 4 s left, 8 in flight\n");
}

// A block written beside an open line (a trace from an import's worker) starts on a fresh line,
// and the progress comes back under it; once the line has ended, a block is written as it is.
TEST(ProgressLineTest, ABlockClearsTheLineAndRedrawsItAfter) {
  std::ostringstream out, elsewhere;
  auto now = steady_clock::time_point();
  {
    ProgressLine line(out, 0, [&] { return now; });
    line.update("Verified 1 of 3 records (CSV row 2).", 0, 2);
    platform::writeBlock(out, "> POST http://127.0.0.1:9/v1/receipts\n* 3 ms\n");
    platform::writeBlock(elsewhere, "another stream\n");
    line.update("Verified 2 of 3 records (CSV row 3).", 0, 1);
    line.end();
    platform::writeBlock(out, "after\n");
  }
  platform::writeBlock(out, "gone\n");
  EXPECT_EQ(out.str(),
            "\r\x1b[KVerified 1 of 3 records (CSV row 2)."
            "\r\x1b[K> POST http://127.0.0.1:9/v1/receipts\n* 3 ms\n"
            "\r\x1b[KVerified 1 of 3 records (CSV row 2)."
            "\r\x1b[KVerified 2 of 3 records (CSV row 3).\n"
            "after\ngone\n");
  EXPECT_EQ(elsewhere.str(), "another stream\n");
}

// Blocks from several threads while the line is rewritten: each block arrives whole, on a line of
// its own.
TEST(ProgressLineTest, BlocksOfSeveralThreadsNeverLandInsideTheLine) {
  std::ostringstream out;
  constexpr int kThreads = 4, kEach = 20;
  {
    ProgressLine line(out, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&out, t] {
        for (int i = 0; i < kEach; ++i) platform::writeBlock(out, "> block " + std::to_string(t) + "\n* 1 ms\n");
      });
    }
    for (int i = 0; i < 50; ++i) line.update("Verified " + std::to_string(i) + " records.", 0, 0);
    for (auto& thread : threads) thread.join();
  }
  std::string text = out.str();
  int blocks = 0;
  for (size_t at = text.find("> block "); at != std::string::npos; at = text.find("> block ", at + 1)) {
    ++blocks;
    EXPECT_TRUE(at == 0 || text[at - 1] == '\n' || text.compare(at - 4, 4, "\r\x1b[K") == 0) << text.substr(0, at);
    EXPECT_EQ(text.compare(at + 9, 8, "\n* 1 ms\n"), 0) << text.substr(at, 20);
  }
  EXPECT_EQ(blocks, kThreads * kEach);
}

TEST(ProgressLineTest, ParallelHintOnlyForLongImports) {
  struct Case {
    int64_t done;
    milliseconds elapsed;
    int64_t remaining;
    const char* text;
  };
  const Case cases[] = {
      {20, milliseconds(5000), 2400, ""},  // exactly ten minutes
      {20, milliseconds(5000), 2404,
       "This import may take about 10 min; --parallel 8 sends 8 purchases at once, and --resume continues this "
       "checkpoint."},
      {4, milliseconds(5000), 19000,
       "This import may take about 6 h 36 min; --parallel 8 sends 8 purchases at once, and --resume continues this "
       "checkpoint."},
      {0, milliseconds(5000), 19000, ""},  // no rate yet
      {20, milliseconds(5000), 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parallelHint(c.done, c.elapsed, c.remaining), c.text) << c.remaining;
}

}  // namespace
}  // namespace quillbank::cli
