// The re-quoting of the "DES..." cookies in the outgoing Cookie header.
#include <gtest/gtest.h>

#include "appleconnect/cookies.h"

namespace quillbank::appleconnect {
namespace {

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

}  // namespace
}  // namespace quillbank::appleconnect
