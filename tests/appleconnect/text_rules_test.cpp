// The pure rules of the Apple client: phone matching, cookie re-quoting, error reading, key decoding.
#include <gtest/gtest.h>

#include "appleconnect/cookies.h"
#include "appleconnect/error_message.h"
#include "appleconnect/keys.h"
#include "appleconnect/two_factor.h"
#include "fakes/error_of.h"
#include "platform/crypto.h"
#include "platform/error.h"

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

TEST(QuoteDESCookies, QuotesOnlyUnquotedDESValues) {
  struct Case {
    std::vector<std::string> values;
    std::string want;
  } cases[] = {
      {{"DES58b0=abc"}, "DES58b0=\"abc\""},
      {{"xDESy=abc; other=1"}, "xDESy=\"abc\"; other=1"},
      {{"DES1=\"abc\""}, "DES1=\"abc\""},
      {{"DES1="}, "DES1=\"\""},
      {{"des1=abc"}, "des1=abc"},  // the name test is case-sensitive
      {{"a=1;b=2", " DES2=x=y "}, "a=1; b=2; DES2=\"x=y\""},
      {{"flag; DESfoo"}, "flag; DESfoo"},  // no "=": left alone
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteDESCookies(c.values), c.want);
}

TEST(AppleErrorMessage, ReadsErrorsThenServiceErrors) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"errors":[{"detail":"Bad key","title":"T"}],"serviceErrors":[{"message":"S"}]})", "Bad key"},
      {R"({"errors":[{"detail":"","title":"Forbidden"}]})", "Forbidden"},
      {R"({"errors":[],"serviceErrors":[{"message":"Incorrect code"}]})", "Incorrect code"},
      {R"({"serviceErrors":[{"message":"","title":"Locked"}]})", "Locked"},
      {R"({"errors":[],"serviceErrors":[]})", "request rejected"},
      {"<html>502</html>", "request rejected"},
      {"", "request rejected"},
      {R"(["x"])", "request rejected"},
      {R"({"errors":"nope"})", "request rejected"},
  };
  for (const auto& c : cases) EXPECT_EQ(appleErrorMessage(c.body), c.want) << c.body;
}

TEST(DecodePrivateKey, UnwrapsEachDownloadEncoding) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----";
  const std::string ec = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIA\n-----END EC PRIVATE KEY-----";
  EXPECT_EQ(decodePrivateKey("  \n" + pem + "\n\n"), pem + "\n");
  EXPECT_EQ(decodePrivateKey(ec), ec + "\n");
  EXPECT_EQ(decodePrivateKey(platform::base64Encode(pem + "\n")), pem + "\n");
  EXPECT_EQ(decodePrivateKey(platform::base64Encode(
                "\"" + std::string(" ") + "-----BEGIN PRIVATE KEY-----\\nAB\\n-----END PRIVATE KEY-----\\n\"")),
            "-----BEGIN PRIVATE KEY-----\nAB\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(errorOf([] { decodePrivateKey(platform::base64Encode("just text")); }),
            "downloaded value is not a PEM private key");
  EXPECT_EQ(errorOf([] { decodePrivateKey(platform::base64Encode("\"no key here\"")); }),
            "downloaded value is not a PEM private key");
  EXPECT_EQ(errorOf([] { decodePrivateKey("not base64!"); }), "illegal base64 data at input byte 3");
}

}  // namespace
}  // namespace quillbank::appleconnect
