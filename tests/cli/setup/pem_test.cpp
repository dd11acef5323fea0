// The decoding of PEM text.
#include "cli/setup/pem.h"

#include <gtest/gtest.h>

#include <string>

namespace quillbank::cli {
namespace {

TEST(DecodePemBase64, IgnoresWhiteSpaceButIsStrictAboutPaddingAndAlphabet) {
  EXPECT_EQ(decodePemBase64("aGVsbG8=").value_or("x"), "hello");
  EXPECT_EQ(decodePemBase64("aGVs\r\nbG8=").value_or("x"), "hello");
  EXPECT_EQ(decodePemBase64("aA==").value_or("x"), "h");
  EXPECT_EQ(decodePemBase64("").value_or("x"), "");
  for (std::string bad : {"aGVsbG8", "aGVsbG8=aGVs", "aGVs=G8=", "aB==", "a===", "aGVs-G8_", "aGVsbG9=", "===="}) {
    EXPECT_FALSE(decodePemBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillbank::cli
