/*
 * Runs parseWholeNumber over a table of texts, checking the fault of each and the value wherever
 * the fault is not syntax.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillbank::platform {
namespace {

TEST(WholeNumber, ReadsDigitsWithTheAllowedSignsOnly) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    // An empty {} allows both signs; switching one off turns that sign into a syntax fault.
    NumberSigns signs;
    int64_t value;
    NumberFault fault;
  };
  // Out of range, the value stops at the nearer limit: 9223372036854775808 gives kMax. The
  // negative side reaches one further, so kMin cannot be read as a positive number and negated.
  // Overflowing digits followed by x are a syntax fault, so the scan must go on after the
  // overflow.
  const Case cases[] = {
      {"0", {}, 0, NumberFault::none},
      {"007", {}, 7, NumberFault::none},
      {"+7", {}, 7, NumberFault::none},
      {"-7", {}, -7, NumberFault::none},
      {"9223372036854775807", {}, kMax, NumberFault::none},
      {"-9223372036854775808", {}, kMin, NumberFault::none},
      {"9223372036854775808", {}, kMax, NumberFault::range},
      {"-9223372036854775809", {}, kMin, NumberFault::range},
      {"99999999999999999999999", {}, kMax, NumberFault::range},
      {"", {}, 0, NumberFault::syntax},
      {"+", {}, 0, NumberFault::syntax},
      {" 7", {}, 0, NumberFault::syntax},
      {"7 ", {}, 0, NumberFault::syntax},
      {"0x10", {}, 0, NumberFault::syntax},
      {"1_000", {}, 0, NumberFault::syntax},
      {"--7", {}, 0, NumberFault::syntax},
      {"99999999999999999999x", {}, 0, NumberFault::syntax},
      {"+7", {.plus = false}, 0, NumberFault::syntax},
      {"-7", {.minus = false}, 0, NumberFault::syntax},
  };
  for (const auto& c : cases) {
    WholeNumber n = parseWholeNumber(c.text, c.signs);
    EXPECT_EQ(n.fault, c.fault) << c.text;
    if (c.fault != NumberFault::syntax) {
      EXPECT_EQ(n.value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillbank::platform
