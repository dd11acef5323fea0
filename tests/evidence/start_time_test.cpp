// Reading the start times of transaction exports.
#include "evidence/start_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbank::evidence {
namespace {

TEST(ParseStartTime, ReadsRevenueCatsFormAndISO8601) {
  constexpr int64_t k2024 = 1714564800000;  // 2024-05-01T12:00:00Z
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // A time without a zone is read as UTC, and an offset is taken off: 14:00 at +02:00 and 07:30 at
  // -0430 are both 12:00. Fractions are cut to milliseconds, not rounded, so .2509 gives 250
  // rather than 251. A date alone means midnight, 12 hours before k2024. Times before 1970 are
  // negative, which is why a refusal is nullopt and not a special number such as -1.
  std::vector<Case> cases = {
      {"2024-05-01 12:00:00", k2024},
      {"2024-05-01T12:00:00Z", k2024},
      {"2024-05-01T12:00:00.250Z", k2024 + 250},
      {"2024-05-01T12:00:00.2509", k2024 + 250},
      {"2024-05-01 12:00:00 UTC", k2024},
      {"2024-05-01T14:00:00+02:00", k2024},
      {"2024-05-01T07:30:00-0430", k2024},
      {"2024-05-01 12:00", k2024},
      {"2024-05-01", k2024 - 12 * 3600 * 1000},
      {"1970-01-01 00:00:00", 0},
      {"1969-12-31 23:59:59", -1000},
      {"2024-02-29 00:00:00", 1709164800000},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-13-01 00:00:00", std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt},
      {"2024-05-01 12:00:00.", std::nullopt},
      {"2024-05-01 12:00:00 PST", std::nullopt},
      {"2024-5-1", std::nullopt},
      {"1714564800", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStartTime(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quillbank::evidence
