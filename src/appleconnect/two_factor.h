#pragma once
// The second factor of an Apple sign-in: what the user is asked for, and the choice of a trusted
// phone number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::appleconnect {

// This record tells the user where the verification code goes.
struct Challenge {
  std::string method;       // "trusted_device", or the phone's delivery mode ("sms")
  std::string destination;  // the phone's masked number; empty for a trusted device
  int codeLength = 6;
};

// This record is one trusted phone number of the account, masked by Apple ("•" for hidden digits).
struct TrustedPhone {
  int64_t id = 0;
  std::string pushMode;
  std::string numberWithDialCode;
};

// The first phone without `number`; else the first whose masked number equals it or matches it.
// Throws "trusted phone number %q was not found".
const TrustedPhone& selectPhone(const std::vector<TrustedPhone>& phones, const std::string& number);

// Whether a number the user typed fits a masked number: blanks, dashes, parentheses and quotes
// aside, the bullets stand for at least max(count - 2, 1) and at most count decimal digits.
bool phoneMatches(std::string_view typed, std::string_view masked);

}  // namespace quillbank::appleconnect
