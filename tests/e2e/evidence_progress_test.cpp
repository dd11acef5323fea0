// `migrate evidence` with standard error on a terminal: the fetch's progress is one line rewritten
// in place, and that line is ended before the report is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>

#include "evidence/store_settings.h"
#include "fakes/app_store_fake.h"
#include "fakes/child_process.h"
#include "fakes/support.h"
#include "fakes/test_keys.h"

namespace quillbank::testing {
namespace {

// The binary with all three standard streams on one pseudo-terminal; what it writes there is
// collected until it exits.
class EvidenceTerminal {
 public:
  explicit EvidenceTerminal(const RunOptions& options) : pid_(spawnOnTerminal(options, terminal_)) {
    ::fcntl(terminal_.master(), F_SETFL, O_NONBLOCK);
  }
  ~EvidenceTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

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

  std::string output() const { return std::regex_replace(output_, std::regex("\r\n"), "\n"); }

 private:
  PseudoTerminal terminal_;
  pid_t pid_ = -1;
  std::string output_;
};

TEST(EvidenceProgress, OneLineRewrittenThenTheReport) {
  TempDir dir;
  std::string key = keys::p256();
  AppStoreFake production({.keyPEM = key});
  std::string text = "platform,app_user_id,transaction_id,environment\n";
  for (int i = 0; i < 5; ++i) {
    std::string id = std::to_string(2000000000000500 + i);
    production.addTransaction(id);
    text += "apple,u" + std::to_string(i) + "," + id + ",production\n";
  }
  writeFile(dir.file("export.csv"), text);
  writeFile(dir.file("SubscriptionKey_2X9R4HXF34.p8"), key);
  RunOptions options;
  options.args = {"migrate",
                  "evidence",
                  dir.file("export.csv"),
                  "--output",
                  dir.file("p.csv"),
                  "--bundle-id",
                  "com.example.quill",
                  "--key-file",
                  dir.file("SubscriptionKey_2X9R4HXF34.p8"),
                  "--issuer-id",
                  "57246542-96fe-1a63-e053-0824d011072a",
                  "--parallel",
                  "1"};
  options.env = {{"QUILLBANK_CONFIG_DIR", dir.path()}, {evidence::kAppleProductionVariable, production.origin()}};
  EvidenceTerminal terminal(options);
  ASSERT_EQ(terminal.finish(), 0) << terminal.output();
  std::string shown = terminal.output();
  const std::string rewrite = "\r\x1b[K";
  size_t last = 0;
  for (int done = 1; done <= 5; ++done) {
    size_t at = shown.find(rewrite + "Fetched " + std::to_string(done) + " of 5 purchases.", last);
    ASSERT_NE(at, std::string::npos) << done << " in " << shown;
    last = at;
  }
  EXPECT_EQ(shown.find('\n'), shown.find("\n{")) << "no line before the progress ends: " << shown;
  EXPECT_NE(shown.find("\"status\": \"finished\""), std::string::npos) << shown;
}

}  // namespace
}  // namespace quillbank::testing
