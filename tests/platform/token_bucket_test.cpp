// The token bucket that holds requests to a rate.
#include "platform/token_bucket.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillbank::platform {
namespace {

using namespace std::chrono;
using TimePoint = TokenBucket::TimePoint;

const TimePoint kStart = system_clock::from_time_t(1700000000);

// Takes a request as soon as the bucket allows, `count` times from `from`; returns when each went.
std::vector<milliseconds> sendAsSoonAsAllowed(TokenBucket& bucket, int count, TimePoint from = kStart) {
  std::vector<milliseconds> at;
  TimePoint now = from;
  for (int i = 0; i < count; ++i) {
    now = std::max(now, bucket.readyAt(now));
    bucket.take(now);
    at.push_back(duration_cast<milliseconds>(now - kStart));
  }
  return at;
}

TEST(TokenBucketTest, BurstThenTheSteadyRate) {
  struct Case {
    double rate, burst;
    int count;
    std::vector<long long> wantMs;
  };
  const Case cases[] = {
      {10, 3, 6, {0, 0, 0, 100, 200, 300}},
      {10, 1, 3, {0, 100, 200}},
      {10, 0, 3, {0, 100, 200}},      // a burst below one is one
      {2, 2.5, 4, {0, 0, 250, 750}},  // a part of a token counts towards the next one
      {4, 4, 6, {0, 0, 0, 0, 250, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << "/s, burst " << c.burst);
    TokenBucket bucket(c.rate, c.burst);
    std::vector<milliseconds> want;
    for (long long ms : c.wantMs) want.push_back(milliseconds(ms));
    EXPECT_EQ(sendAsSoonAsAllowed(bucket, c.count), want);
  }
}

TEST(TokenBucketTest, QuietSpellRefillsNoMoreThanTheBurst) {
  TokenBucket bucket(10, 3);
  sendAsSoonAsAllowed(bucket, 5);
  auto later = kStart + hours(1);
  std::vector<milliseconds> at = sendAsSoonAsAllowed(bucket, 5, later);
  auto quiet = duration_cast<milliseconds>(later - kStart);
  EXPECT_EQ(at, (std::vector<milliseconds>{quiet, quiet, quiet, quiet + milliseconds(100), quiet + milliseconds(200)}));
}

TEST(TokenBucketTest, NoRateNeverHolds) {
  TokenBucket bucket(0, 0);
  EXPECT_FALSE(bucket.limited());
  for (int i = 0; i < 1000; ++i) bucket.take(kStart);
  EXPECT_LE(bucket.readyAt(kStart), kStart);
}

// A clock set back, or requests forced out before their turn, cost at most one interval.
TEST(TokenBucketTest, DebtIsBoundedByOneInterval) {
  TokenBucket setBack(10, 2);
  sendAsSoonAsAllowed(setBack, 50);  // the last went at 4.8 s
  auto earlier = kStart - hours(1);
  EXPECT_LE(setBack.readyAt(earlier), earlier + milliseconds(100));

  TokenBucket forced(10, 1);
  for (int i = 0; i < 20; ++i) forced.take(kStart);
  EXPECT_EQ(forced.readyAt(kStart), kStart + milliseconds(100));
}

TEST(TokenBucketTest, TinyRatesAndHugeBurstsStayWithinADay) {
  TokenBucket slow(1e-12, 1);
  slow.take(kStart);
  EXPECT_EQ(slow.readyAt(kStart), kStart + hours(24));
  TokenBucket wide(1e-12, 1e12);
  wide.take(kStart);
  EXPECT_LE(wide.readyAt(kStart), kStart);
}

}  // namespace
}  // namespace quillbank::platform
