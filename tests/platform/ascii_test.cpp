#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace quillbank::platform {
namespace {

// Only A-Z and a-z change case: bytes of UTF-8 text and Latin-1 letters stay as they are, under
// any locale (a Latin-1 locale's tolower folds 0xC4 into 0xE4).
TEST(ASCII, CaseRulesTouchOnlyASCIILetters) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true}, {"SET-COOKIE", "Set-Cookie", true}, {"", "", true},
      {"Cookie", "Cookies", false},           {"\xC4pp", "\xE4pp", false},        {"@[`{", "`{@[", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(equalsIgnoringASCIICase(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(asciiLower("MiXeD-09_\xC3\x84"), "mixed-09_\xC3\x84");
  EXPECT_EQ(asciiUpper("tos \xC3\xA4@`{"), "TOS \xC3\xA4@`{");
}

TEST(ASCII, AlphanumericsAndHexDigits) {
  for (char c : std::string("azAZ09")) EXPECT_TRUE(isASCIIAlphanumeric(c)) << c;
  for (char c : std::string("-_ @[`{/:\xC3")) EXPECT_FALSE(isASCIIAlphanumeric(c)) << c;
  EXPECT_EQ(asciiHexValue('0'), 0);
  EXPECT_EQ(asciiHexValue('9'), 9);
  EXPECT_EQ(asciiHexValue('a'), 10);
  EXPECT_EQ(asciiHexValue('F'), 15);
  for (char c : std::string("gG/:@`")) EXPECT_EQ(asciiHexValue(c), -1) << c;
}

}  // namespace
}  // namespace quillbank::platform
