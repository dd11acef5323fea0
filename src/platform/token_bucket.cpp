#include "platform/token_bucket.h"

#include <algorithm>
#include <cmath>

namespace quillbank::platform {

namespace {

using std::chrono::nanoseconds;

// No interval and no tolerance is longer than a day, so that a tiny rate or a huge burst cannot
// overflow the clock's arithmetic.
constexpr double kLongestSeconds = 86400;

nanoseconds fromSeconds(double seconds) { return nanoseconds(std::llround(std::min(seconds, kLongestSeconds) * 1e9)); }

}  // namespace

TokenBucket::TokenBucket(double rate, double burst) : limited_(rate > 0) {
  if (!limited_) return;
  interval_ = fromSeconds(1 / rate);
  tolerance_ = fromSeconds((std::max(burst, 1.0) - 1) / rate);
}

TokenBucket::TimePoint TokenBucket::fullAt(TimePoint now) const {
  return std::clamp(fullAt_, now, now + tolerance_ + interval_);
}

TokenBucket::TimePoint TokenBucket::readyAt(TimePoint now) const {
  if (!limited_) return TimePoint::min();
  return fullAt(now) - tolerance_;
}

void TokenBucket::take(TimePoint now) {
  if (limited_) fullAt_ = fullAt(now) + interval_;
}

}  // namespace quillbank::platform
