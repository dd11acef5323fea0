// The error line Execute writes: secrets redacted and control characters removed.
#include "cli/execute.h"

#include <gtest/gtest.h>

namespace quillbank::cli {
namespace {

TEST(Execute, ErrorLineRedactsSecretsInOrderAndRemovesControlCharacters) {
  EXPECT_EQ(redactError("token abc and abcdef", {"", "abcdef", "abc"}), "token [redacted] and [redacted]");
  EXPECT_EQ(redactError("x\x1b[1m\r\ny\tz", {}), "x[1m\ny\tz");
  EXPECT_EQ(redactError("aaaa", {"aa"}), "[redacted][redacted]");
}

}  // namespace
}  // namespace quillbank::cli
