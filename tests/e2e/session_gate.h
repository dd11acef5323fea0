#pragma once
// Holds a fake's answer until the test opens the gate, so a test can act (kill, interrupt) while the
// binary is waiting for the service. Waits are bounded so a broken test cannot hang.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillbank::testing {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Called by the fake's handler: records the arrival, then waits for `open`.
  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  bool waitForArrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool arrived_ = false;
};

}  // namespace quillbank::testing
