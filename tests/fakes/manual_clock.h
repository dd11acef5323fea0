#pragma once
// A wall clock that a test moves by hand, read by the program under test and by the fakes alike, so
// that no test sleeps for a wait, a token's lifetime or a Retry-After.
#include <chrono>
#include <mutex>
#include <vector>

namespace quillbank::testing {

class ManualClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  TimePoint read() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  TimePoint operator()() { return read(); }
  std::chrono::milliseconds sinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(read().time_since_epoch());
  }
  void advance(std::chrono::system_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  // As the program's wait: the clock moves by `duration` at once, and the wait is recorded.
  bool wait(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    waits.push_back(duration);
    return true;
  }

  std::vector<std::chrono::milliseconds> waits;  // read once the program has returned

 private:
  std::mutex mutex_;
  TimePoint now_ = TimePoint(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
};

}  // namespace quillbank::testing
