#pragma once
// Holding requests to a rate a peer allows, with a bounded burst.
#include <chrono>

namespace quillbank::platform {

// This class spaces requests at `rate` a second on average while letting up to `burst` of them go
// at once after a quiet spell: a token bucket. It keeps only the instant at which the bucket would
// be full again, so that it needs neither a timer nor a thread, and the caller brings the clock.
class TokenBucket {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // A `rate` at or below zero sets no limit; a `burst` below one is one.
  TokenBucket(double rate, double burst);

  bool limited() const { return limited_; }
  // The instant at which the next request may go; at or before `now` means at once.
  TimePoint readyAt(TimePoint now) const;
  // A request goes at `now`. One sent before readyAt() (a request forced out) delays the next ones.
  void take(TimePoint now);

 private:
  // The instant at which the bucket is full again, bounded by `now`: a clock set back, or a
  // request forced out, costs at most one interval more.
  TimePoint fullAt(TimePoint now) const;

  bool limited_;
  std::chrono::nanoseconds interval_{0};   // between two requests at the steady rate
  std::chrono::nanoseconds tolerance_{0};  // how far ahead of the rate a burst may run
  TimePoint fullAt_{};
};

}  // namespace quillbank::platform
