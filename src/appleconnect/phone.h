#pragma once
// The choice of a trusted phone number for the second factor, from the masked numbers Apple lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::appleconnect {

// This record is one trusted phone number of the account, masked by Apple ("•" for hidden digits).
struct TrustedPhone {
  int64_t id = 0;
  std::string pushMode;
  std::string numberWithDialCode;
};

// The first phone when `number` is empty; else the first whose masked number equals it or matches
// it. Throws "trusted phone number %q was not found".
const TrustedPhone& selectPhone(const std::vector<TrustedPhone>& phones, const std::string& number);

// Whether a number the user typed fits a masked number: blanks, dashes, parentheses, quotes and
// no-break spaces aside, the bullets stand for at least max(count - 2, 1) and at most count decimal
// digits.
bool phoneMatches(std::string_view typed, std::string_view masked);

}  // namespace quillbank::appleconnect
