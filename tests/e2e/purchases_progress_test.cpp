// `migrate purchases --apply` with standard error on a terminal: the per-row notes share one line
// rewritten in place, and that line is ended before anything else is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <regex>
#include <thread>

#include "e2e/purchases_support.h"
#include "e2e/session_gate.h"
#include "fakes/child_process.h"

namespace quillbank::testing {
namespace {

using namespace purchases_e2e;

// This class is the binary started with all three standard streams on one pseudo-terminal, the
// way a person runs it; what it writes there is collected until it exits.
class TerminalProcess {
 public:
  explicit TerminalProcess(const RunOptions& options) : pid_(spawnOnTerminal(options, terminal_)) {
    ::fcntl(terminal_.master(), F_SETFL, O_NONBLOCK);
  }
  ~TerminalProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void interrupt() { ::kill(pid_, SIGINT); }

  // Reads the terminal until the program has exited and closed it; returns its exit status.
  int finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd poll{terminal_.master(), POLLIN, 0};
      ::poll(&poll, 1, 100);
      char buffer[4096];
      ssize_t n = ::read(terminal_.master(), buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EIO) {  // every holder of the terminal's other side is gone
        break;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What was written, with the terminal's CR LF for each line feed turned back into LF.
  std::string output() const { return std::regex_replace(output_, std::regex("\r\n"), "\n"); }

 private:
  PseudoTerminal terminal_;
  pid_t pid_ = -1;
  std::string output_;
};

// The rate and the time left depend on the clock: they are taken out before comparing.
std::string withoutRates(const std::string& text) {
  return std::regex_replace(text, std::regex(R"( [0-9.]+ rows/s(, about [0-9a-z ]+ left)?)"), "");
}

const char* const kRewrite = "\r\x1b[K";

std::string submitNote(const ImportSetup& setup, int records) {
  return "Submit " + std::to_string(records) + " records to " + setup.fake.origin() +
         ". The app secret selects the destination app; --project and the dashboard's selected app do not apply. "
         "Normal access-change webhooks may fire.\n";
}

TEST(PurchasesProgress, OneRewrittenLineEndedBeforeTheWaitAndTheReport) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  setup.fake.answer("token-b", ReceiptFake::refused(503, {{"Retry-After", "1"}}));
  TerminalProcess process(setup.applyOptions());
  ASSERT_EQ(process.finish(), 0);
  std::string output = process.output();
  // Each note rewrites the line; the retry wait and the report each start on a line of their own.
  std::string expected = submitNote(setup, 3) + kRewrite + "Verified 1 of 3 records (CSV row 2).\n" +
                         "Waiting 1 s before retrying CSV row 3 (HTTP 503).\n" + kRewrite +
                         "Verified 2 of 3 records (CSV row 3)." + kRewrite + "Verified 3 of 3 records (CSV row 4).\n";
  ASSERT_EQ(withoutRates(output).substr(0, expected.size()), expected) << output;
  EXPECT_EQ(Json::parse(withoutRates(output).substr(expected.size())), report(3, 0, setup.checkpoint, Json::array(), 0))
      << output;
  EXPECT_NE(output.find("Verified 1 of 3 records (CSV row 2). "), std::string::npos) << "the rate follows the note";

  // Without a terminal the same import writes one plain line per row and no wait note.
  ImportSetup plain;
  plain.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  plain.fake.answer("token-b", ReceiptFake::refused(503, {{"Retry-After", "1"}}));
  auto result = plain.apply();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, submitNote(plain, 3) +
                            "Verified 1 of 3 records (CSV row 2).\n"
                            "Verified 2 of 3 records (CSV row 3).\n"
                            "Verified 3 of 3 records (CSV row 4).\n");
}

TEST(PurchasesProgress, ParallelImportShowsTheRequestsInFlight) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  auto options = setup.applyOptions();
  options.args.insert(options.args.end(), {"--parallel", "4"});
  TerminalProcess process(options);
  ASSERT_EQ(process.finish(), 0);
  std::string output = process.output();
  EXPECT_NE(output.find("Verified 3 of 3 records"), std::string::npos) << output;
  EXPECT_NE(output.find("4 in flight"), std::string::npos) << output;
}

// One request at a time at a slow service: once the first rows have measured the rate, one note
// suggests --parallel. Each receipt takes 150 ms, so 5,000 rows cannot take under ten minutes.
TEST(PurchasesProgress, LongImportSuggestsParallelOnce) {
  // Declared first, so that they outlive the fake whose handlers use them.
  Gate gate;
  std::atomic<int> receipts = 0;
  ImportSetup setup;
  std::vector<std::string> tokens;
  for (int i = 0; i < 5000; ++i) tokens.push_back("token-" + std::to_string(i));
  setup.writeCSV(googleCSV(tokens));
  setup.fake.beforeAnswer([&](const std::string&) {
    if (++receipts == 22) gate.arriveAndWait();  // the rate was measured over the first 20
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  TerminalProcess process(setup.applyOptions());
  ASSERT_TRUE(gate.waitForArrival());
  process.interrupt();
  int status = process.finish();
  gate.open();
  EXPECT_EQ(status, 1);
  std::string output = process.output();
  std::regex hint(
      "\nThis import may take about [0-9a-z ]+; --parallel 8 sends 8 purchases at once, and --resume "
      "continues this checkpoint\\.\n");
  auto found = std::sregex_iterator(output.begin(), output.end(), hint);
  EXPECT_EQ(std::distance(found, std::sregex_iterator()), 1) << output;
}

TEST(PurchasesProgress, InterruptLeavesTheTerminalOnAFreshLine) {
  ImportSetup setup;
  setup.writeCSV(googleCSV({"token-a", "token-b", "token-c"}));
  Gate gate;
  setup.fake.beforeAnswer([&](const std::string& body) {
    if (body.find("token-b") != std::string::npos) gate.arriveAndWait();
  });
  TerminalProcess process(setup.applyOptions());
  ASSERT_TRUE(gate.waitForArrival());
  process.interrupt();
  int status = process.finish();
  gate.open();
  EXPECT_EQ(status, 1);
  std::string output = process.output();
  std::string expected = submitNote(setup, 3) + kRewrite + "Verified 1 of 3 records (CSV row 2).\n";
  ASSERT_EQ(withoutRates(output).substr(0, expected.size()), expected) << output;
  std::string rest = withoutRates(output).substr(expected.size());
  std::string error(kNotAccepted);
  ASSERT_TRUE(rest.ends_with(error)) << output;
  EXPECT_EQ(Json::parse(rest.substr(0, rest.size() - error.size())),
            report(1, 0, setup.checkpoint, Json::array({failure(3, 0, "context canceled")}), 2));
  EXPECT_FALSE(fileExists(setup.checkpoint + ".lock"));
}

}  // namespace
}  // namespace quillbank::testing
