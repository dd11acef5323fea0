// The reading of Retry-After values and of HTTP dates.
#include "platform/retry_after.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbank::platform {
namespace {

using namespace std::chrono;

// The same moment as the dates in the cases, so a wait is a plain difference: 08:50:07 less
// 08:49:37 is 30 seconds.
const system_clock::time_point kNow = system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(RetryAfterDelay, SecondsAndDatesUnderEachRule) {
  constexpr RetryAfterRules kDefault{};
  constexpr RetryAfterRules kSigned{.plusSign = true};
  constexpr RetryAfterRules kNoDates{.dates = false};
  constexpr RetryAfterRules kNoSaturation{.saturate = false};
  constexpr RetryAfterRules kMinute{.maxSeconds = 60};
  struct Case {
    std::string value;
    RetryAfterRules rules;
    // Empty stands for no usable wait, whether the value is malformed, zero, negative or a date
    // not in the future.
    std::optional<milliseconds> want;
  };
  // The default cap is 1,000,000,000 seconds. 2000000000 is cut to it, and so is a number too
  // large for 64 bits, unless saturate is off, when that number is refused. Under kMinute 120
  // becomes 60.
  std::vector<Case> cases = {
      {"5", kDefault, seconds(5)},
      {"60", kDefault, seconds(60)},
      {"007", kDefault, seconds(7)},
      {"0", kDefault, std::nullopt},  // not above zero
      {"-3", kDefault, std::nullopt},
      {"+5", kDefault, std::nullopt},
      {"+3", kSigned, seconds(3)},
      {"-5", kSigned, std::nullopt},
      {"+", kSigned, std::nullopt},
      {"120", kMinute, seconds(60)},
      {"2000000000", kDefault, seconds(1'000'000'000)},
      {"99999999999999999999", kDefault, seconds(1'000'000'000)},
      {"99999999999999999999", kNoSaturation, std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT", kDefault, seconds(30)},  // a date still to come
      {"Sunday, 06-Nov-94 08:49:47 GMT", kDefault, seconds(10)},
      {"Sun Nov  6 08:49:57 1994", kDefault, seconds(20)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", kNoDates, std::nullopt},
      {"Sun, 06 Nov 1994 08:00:00 GMT", kDefault, std::nullopt},  // a date that has passed
      {"Sun, 06 Nov 1994 08:49:37 GMT", kDefault, std::nullopt},  // the present moment is not the future
      {"soon", kDefault, std::nullopt},
      {"", kDefault, std::nullopt},
      {" 5", kDefault, std::nullopt},
      {"5 ", kDefault, std::nullopt},
      {"1.5", kDefault, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryAfterDelay(c.value, kNow, c.rules), c.want) << c.value;
  }
}

TEST(RetryAfterDelay, ADateWaitIsRoundedUpToWholeMilliseconds) {
  // The date is 1.5 ms away. Cutting that to 1 ms would end the wait before the date, so it must
  // become 2.
  auto now = kNow - microseconds(1500);
  EXPECT_EQ(retryAfterDelay("Sun, 06 Nov 1994 08:49:37 GMT", now), milliseconds(2));
}

TEST(HttpDateTest, ParsesTheThreeForms) {
  auto expected = system_clock::from_time_t(784111777);
  EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  // The two-digit year 94 has to be read as 1994.
  EXPECT_EQ(parseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(parseHTTPDate("Sun Nov  6 08:49:37 1994"), expected);
  EXPECT_EQ(parseHTTPDate("Thu, 01 Jan 2037 00:00:00 GMT"), system_clock::from_time_t(2114380800));
  // Each text but the empty one has a single defect: a zone other than GMT, a day February lacks,
  // hour 24, a one-digit day, a trailing blank, no weekday.
  for (const char* bad :
       {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ", "06 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHTTPDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillbank::platform
