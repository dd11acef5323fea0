/*
 * Checks the text helpers for cleaning, quoting, trimming, validating and case folding, mostly
 * with UTF-8 input at the edges of what each accepts.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

TEST(Text, SafeTextKeepsLineFeedAndTabOnly) {
  // C2 85 is the control character U+0085 and is dropped like ESC and DEL, while an invalid byte
  // is replaced by U+FFFD.
  EXPECT_EQ(safeText("a\x1b[31mb\r\nc\td\x7f\xc2\x85"), "a[31mb\nc\td");
  EXPECT_EQ(safeText("ok \xff end"), "ok \xEF\xBF\xBD end");
  EXPECT_EQ(safeText("caf\xC3\xA9 \xE2\x80\xA8"), "caf\xC3\xA9 \xE2\x80\xA8");
}

TEST(Text, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
  };
  for (auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Text, TrimSpaceUsesUnicodeWhiteSpace) {
  // The tail is a no-break space and an ideographic space.
  EXPECT_EQ(trimSpace(" \t\r\n x y \xC2\xA0\xE3\x80\x80"), "x y");
  EXPECT_EQ(trimSpace("\xE2\x80\x8B"
                      "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not White_Space
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("\xff "), "\xff");
}

TEST(Text, DecodeRejectsSurrogatesAndOverlongForms) {
  // In turn: the surrogate U+D800, an overlong "/", U+110000 just past the last code point, and a
  // sequence cut short.
  EXPECT_FALSE(validUTF8("\xED\xA0\x80"));
  EXPECT_FALSE(validUTF8("\xC0\xAF"));
  EXPECT_FALSE(validUTF8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(validUTF8("\xE2\x82"));
  EXPECT_TRUE(validUTF8("\xF0\x9F\x98\x80"));
}

TEST(Text, CaseFolding) {
  EXPECT_TRUE(equalFold("YES", "yes"));
  EXPECT_TRUE(equalFold("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(toLower("\xC3\x84PP"), "\xC3\xA4pp");
}

}  // namespace
}  // namespace quillbank::platform
