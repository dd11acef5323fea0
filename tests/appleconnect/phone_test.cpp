// Trusted phone numbers: matching a typed number to a masked one, and the choice among several.
#include <gtest/gtest.h>

#include "appleconnect/phone.h"
#include "fakes/error_of.h"

namespace quillbank::appleconnect {
namespace {

using testing::errorOf;

TEST(PhoneMatches, BulletsStandForABoundedRunOfDigits) {
  struct Case {
    const char* typed;
    const char* masked;
    bool want;
  } cases[] = {
      {"+1 (555) 123-4512", "+1 (•••) •••-••12", true},   // eight bullets: 6 to 8 digits
      {"+1555123412", "+1 (•••) •••-••12", true},         // seven digits
      {"+15551212", "+1 (•••) •••-••12", false},          // five
      {"+155512345612", "+1 (•••) •••-••12", false},      // nine
      {"+1 555 12a 4512", "+1 (•••) •••-••12", false},    // not a digit
      {"+2 (555) 123-4512", "+1 (•••) •••-••12", false},  // prefix differs
      {"+1 (555) 123-4513", "+1 (•••) •••-••12", false},  // suffix differs
      {"+49512", "+49•12", true},                         // one bullet: exactly one digit
      {"+495512", "+49•12", false},
      {"+4912", "+49•12", false},
      {"+49712", "+49••12", true},  // two bullets: one or two digits
      {"+497712", "+49••12", true},
      {"+4912", "+49••12", false},
      {"+1 555-0100", "+1 (555) 0100", true},  // no bullets: equal after removal
      {"+15550101", "+1 (555) 0100", false},
      {"\"+1\u00a0555\"0100", "+15550100", true},  // no-break spaces and quotes removed
      {"+1.5550100", "+1.•••0100", true},          // dots in the prefix are literal
      {"+1x5550100", "+1.•••0100", false},
  };
  for (const auto& c : cases) EXPECT_EQ(phoneMatches(c.typed, c.masked), c.want) << c.typed << " / " << c.masked;
}

TEST(SelectPhone, FirstPhoneOrTheFirstMatch) {
  std::vector<TrustedPhone> phones{
      {11, "sms", "+1 (•••) •••-••12"}, {22, "voice", "+49 ••• ••••34"}, {33, "", "+49 ••• ••••34"}};
  EXPECT_EQ(selectPhone(phones, "").id, 11);
  EXPECT_EQ(selectPhone(phones, "+49 151 12334").id, 22);
  EXPECT_EQ(selectPhone(phones, "+49 ••• ••••34").id, 22);  // the masked text itself
  EXPECT_EQ(errorOf([&] { selectPhone(phones, "+44 \"7700\""); }),
            "trusted phone number \"+44 \\\"7700\\\"\" was not found");
}

}  // namespace
}  // namespace quillbank::appleconnect
