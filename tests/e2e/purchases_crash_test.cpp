// Kills an import with SIGKILL at many moments and resumes it each time: the checkpoint must
// always open, every row must end up accepted, and no row recorded in the checkpoint may ever be
// sent again (only the rows in flight at a kill may be).
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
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

// The import's command line with `--parallel`, unless it is 1 (the import as run without it).
RunOptions importOptions(const ImportSetup& setup, int parallel) {
  RunOptions options = setup.applyOptions(fs::exists(setup.checkpoint));
  if (parallel > 1) options.args.insert(options.args.end(), {"--parallel", std::to_string(parallel)});
  return options;
}

// The distinct receipts the service accepted among its exchanges from `from` on.
std::set<std::string> acceptedSince(const ReceiptFake& fake, size_t from) {
  std::set<std::string> digests;
  auto exchanges = fake.exchanges();
  for (size_t i = from; i < exchanges.size(); ++i) {
    if (exchanges[i].status == 200 && !exchanges[i].eventID.empty()) digests.insert(sha256Hex(exchanges[i].body));
  }
  return digests;
}

void killAndResume(int parallel) {
  ImportSetup setup;
  std::vector<std::string> tokens;
  const int rows = 200;
  for (int i = 0; i < rows; ++i) tokens.push_back("token-" + std::to_string(i));
  setup.writeCSV(googleCSV(tokens));
  // Each receipt is counted as it arrives, so that a kill can be aimed at a point of the import
  // rather than at a time; the receipt numbered `holdAt` is held until the kill, so that no run
  // can finish before it, whatever the speed of the machine.
  std::mutex mutex;
  std::condition_variable changed;
  size_t receipts = 0;
  size_t holdAt = SIZE_MAX;
  int kills = 0;
  setup.fake.beforeAnswer([&](const std::string& body) {
    {
      std::unique_lock lock(mutex);
      ++receipts;
      changed.notify_all();
      if (receipts >= holdAt) {
        int killsBefore = kills;
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return kills > killsBefore; });
      }
    }
    // A little service time on some receipts varies where the kills land.
    std::this_thread::sleep_for(std::chrono::microseconds(std::hash<std::string>()(body) % 3 * 100));
  });
  auto waitForReceipts = [&](size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return receipts >= count; });
  };

  // Fixed seed: the same plan of kills on every run. Most trials kill a few receipts into the run
  // (while a receipt is answered, recorded, or the next one sent); every fourth kills during the
  // start (reading the file, taking the locks, creating or reopening the checkpoint).
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> receiptsBeforeKill(1, 5);
  std::uniform_int_distribution<int> extraMicros(0, 1500);
  std::uniform_int_distribution<int> startupMicros(0, 8000);
  for (int trial = 0; trial < 30; ++trial) {
    std::set<std::string> recorded = recordedDigests(setup);
    size_t sentBefore = setup.fake.bodies().size();

    bool atStart = trial % 4 == 3;
    size_t target = atStart ? 0 : receiptsBeforeKill(random);
    size_t receiptsBefore;
    {
      std::lock_guard lock(mutex);
      receiptsBefore = receipts;
      holdAt = receiptsBefore + target + 1;
    }
    Process process(importOptions(setup, parallel), setup.dir.path());
    if (atStart) {
      std::this_thread::sleep_for(std::chrono::microseconds(startupMicros(random)));
    } else {
      waitForReceipts(receiptsBefore + target);
      std::this_thread::sleep_for(std::chrono::microseconds(extraMicros(random)));
    }
    process.kill(SIGKILL);
    int status = process.wait();
    {
      std::lock_guard lock(mutex);
      ++kills;
      holdAt = SIZE_MAX;
    }
    changed.notify_all();
    // Let the fake finish the receipts of the killed run, so that each is counted in its trial.
    auto counted = [&] {
      std::lock_guard lock(mutex);
      return receipts;
    };
    for (int wait = 0; wait < 2000 && setup.fake.bodies().size() < counted(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(status, -1) << "trial " << trial << " failed on its own: " << process.err();

    // Nothing the checkpoint held before this run was sent during it.
    auto bodies = setup.fake.bodies();
    for (size_t i = sentBefore; i < bodies.size(); ++i) {
      EXPECT_EQ(recorded.count(sha256Hex(bodies[i])), 0u) << "trial " << trial << " resent " << bodies[i];
    }
    // What the service accepted during this run is in the checkpoint, but for the rows in flight
    // at the kill.
    size_t unrecorded = 0;
    auto nowRecorded = recordedDigests(setup);
    for (const auto& digest : acceptedSince(setup.fake, sentBefore)) unrecorded += nowRecorded.count(digest) ? 0 : 1;
    EXPECT_LE(unrecorded, static_cast<size_t>(parallel)) << "trial " << trial;
    // What the user does after a crash: remove the stale locks.
    fs::remove(setup.checkpoint + ".lock");
    fs::remove(setup.config + "/staging.json.lock");
  }

  std::set<std::string> recorded = recordedDigests(setup);
  size_t sentBefore = setup.fake.bodies().size();
  auto final = run(importOptions(setup, parallel));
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
  EXPECT_LE(setup.fake.acceptedBodies().size(), static_cast<size_t>(rows + kills * parallel));
  // The service, which deduplicates, counts each purchase once.
  EXPECT_EQ(setup.fake.distinctAccepted().size(), static_cast<size_t>(rows));
}

TEST(PurchasesCrash, KilledImportsResumeWithoutResendingAcceptedRows) { killAndResume(1); }

TEST(PurchasesCrash, KilledParallelImportsLoseNothingButTheRowsInFlight) { killAndResume(8); }

}  // namespace
}  // namespace quillbank::testing
