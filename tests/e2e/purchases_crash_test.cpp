// Kills an import with SIGKILL at many moments and resumes it each time: the checkpoint must
// always open, every row must end up accepted, and no row recorded in the checkpoint may ever be
// sent again (only the row in flight at a kill may be).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "e2e/purchases_support.h"

namespace quillbank::testing {
namespace {

using namespace purchases_e2e;
namespace fs = std::filesystem;

// The row digests recorded in a checkpoint (every line after the header).
std::set<std::string> recordedDigests(const ImportSetup& setup) {
  std::set<std::string> digests;
  if (!fs::exists(setup.checkpoint)) return digests;
  auto lines = setup.checkpointLines();  // throws on a damaged line, which fails the test
  for (size_t i = 1; i < lines.size(); ++i) digests.insert(lines[i]["digest"].get<std::string>());
  return digests;
}

TEST(PurchasesCrash, KilledImportsResumeWithoutResendingAcceptedRows) {
  ImportSetup setup;
  std::vector<std::string> tokens;
  const int rows = 200;
  for (int i = 0; i < rows; ++i) tokens.push_back("token-" + std::to_string(i));
  setup.writeCSV(googleCSV(tokens));
  // A little service time per receipt (0, 0.5 or 1 ms) keeps each run from finishing before its
  // kill, while the kills still land at every step of a row: waiting, recording, sending.
  setup.fake.beforeAnswer([](const std::string& body) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::hash<std::string>()(body) % 3 * 500));
  });

  std::mt19937 random(20240611);  // fixed seed: the same kill moments on every run
  std::uniform_int_distribution<int> killAfterMicros(2000, 60000);
  int kills = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::set<std::string> recorded = recordedDigests(setup);
    size_t sentBefore = setup.fake.bodies().size();

    Process process(setup.applyOptions(fs::exists(setup.checkpoint)), setup.dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros(random)));
    process.kill(SIGKILL);
    int status = process.wait();
    if (status == 0) break;  // finished before the kill
    ASSERT_EQ(status, -1) << "trial " << trial << " failed on its own: " << process.err();
    ++kills;

    // Nothing the checkpoint held before this run was sent during it.
    auto bodies = setup.fake.bodies();
    for (size_t i = sentBefore; i < bodies.size(); ++i) {
      EXPECT_EQ(recorded.count(sha256Hex(bodies[i])), 0u) << "trial " << trial << " resent " << bodies[i];
    }
    // What the user does after a crash: remove the stale locks.
    fs::remove(setup.checkpoint + ".lock");
    fs::remove(setup.config + "/staging.json.lock");
  }
  EXPECT_GE(kills, 20) << "the kills should land inside the imports";

  std::set<std::string> recorded = recordedDigests(setup);
  size_t sentBefore = setup.fake.bodies().size();
  auto final = setup.apply(fs::exists(setup.checkpoint));
  ASSERT_EQ(final.status, 0) << final.err;
  auto rendered = Json::parse(final.out);
  EXPECT_EQ(rendered["accepted"].get<int>() + rendered["already_completed"].get<int>(), rows);
  EXPECT_EQ(rendered["remaining"], 0);
  auto bodies = setup.fake.bodies();
  for (size_t i = sentBefore; i < bodies.size(); ++i) EXPECT_EQ(recorded.count(sha256Hex(bodies[i])), 0u);

  // Every row is in the checkpoint exactly once, and each was sent at most once more than the
  // number of kills that caught it in flight.
  auto lines = setup.checkpointLines();
  EXPECT_EQ(lines.size(), rows + 1u);
  EXPECT_EQ(recordedDigests(setup).size(), static_cast<size_t>(rows));
  EXPECT_LE(setup.fake.acceptedBodies().size(), static_cast<size_t>(rows + kills));
}

}  // namespace
}  // namespace quillbank::testing
