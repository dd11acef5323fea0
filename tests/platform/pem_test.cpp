// The decoding of PEM text.
#include "platform/pem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbank::platform {
namespace {

// The body goes in unchecked, so cases can pass headers, several lines or broken base64.
std::string block(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
}

TEST(FirstPemBlock, FindsTheFirstWellFormedBlock) {
  const std::string hello = block("X", "aGVsbG8=");  // "hello"
  struct Want {
    // The rest starts after the END line and its line ending, not right after the dashes.
    std::string label, bytes, rest;
  };
  struct Case {
    std::string name, text;
    std::optional<Want> want;
  };
  // A BEGIN counts only at the start of a line, and a candidate that fails does not end the
  // search. With a bad X block before a good Y, the result is Y and the rest is counted from the
  // end of Y.
  std::vector<Case> cases = {
      {"one block", hello, Want{"X", "hello", ""}},
      {"text before it is ignored", "Downloaded from somewhere\n" + hello, Want{"X", "hello", ""}},
      {"the text after the END line is kept", hello + "tail\n", Want{"X", "hello", "tail\n"}},
      {"the second of two blocks is left in the rest", hello + block("Y", "aA=="),
       Want{"X", "hello", block("Y", "aA==")}},
      {"CRLF line endings", "-----BEGIN X-----\r\naGVsbG8=\r\n-----END X-----\r\n", Want{"X", "hello", ""}},
      {"no final newline", "-----BEGIN X-----\naGVsbG8=\n-----END X-----", Want{"X", "hello", ""}},
      {"the body runs over several lines", block("X", "aGVs\nbG8="), Want{"X", "hello", ""}},
      {"headers and the blank line after them are skipped",
       block("X", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\naGVsbG8="), Want{"X", "hello", ""}},
      {"blanks after the END line", "-----BEGIN X-----\naGVsbG8=\n-----END X----- \t\n", Want{"X", "hello", ""}},
      {"a malformed candidate is skipped", block("X", "!!!!") + block("Y", "aA=="), Want{"Y", "h", ""}},
      {"a BEGIN inside a line is no block", "x" + hello, std::nullopt},
      {"a BEGIN inside a line before a real block", "x" + hello + block("Y", "aA=="), Want{"Y", "h", ""}},
      {"empty text", "", std::nullopt},
      {"no dashes after the BEGIN label", "-----BEGIN X\naGVsbG8=\n-----END X-----\n", std::nullopt},
      {"mismatched END label", "-----BEGIN X-----\naGVsbG8=\n-----END Y-----\n", std::nullopt},
      {"text after the END dashes", "-----BEGIN X-----\naGVsbG8=\n-----END X-----x\n", std::nullopt},
      {"missing END line", "-----BEGIN X-----\naGVsbG8=\n", std::nullopt},
      {"broken base64", block("X", "aGVsbG8"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = firstPemBlock(c.text);
    // Stops the test on a disagreement, since the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->label, c.want->label) << c.name;
    EXPECT_EQ(got->bytes, c.want->bytes) << c.name;
    EXPECT_EQ(got->rest, c.want->rest) << c.name;
  }
}

TEST(DecodePemBase64, IgnoresWhiteSpaceButIsStrictAboutPaddingAndAlphabet) {
  // The fallback "x" tells a refusal apart from a successful empty result, which the empty input
  // below must give.
  EXPECT_EQ(decodePemBase64("aGVsbG8=").value_or("x"), "hello");
  EXPECT_EQ(decodePemBase64("aGVs\r\nbG8=").value_or("x"), "hello");
  EXPECT_EQ(decodePemBase64("aA==").value_or("x"), "h");
  EXPECT_EQ(decodePemBase64("").value_or("x"), "");
  // Unused bits before the padding must be zero. In "aGVsbG8=" the 8 stands for 111100 and its
  // last two bits are spare; 9 is 111101 and is refused, as is the B in "aB==". The others have
  // missing, misplaced or excess padding, or the base64url alphabet.
  for (std::string bad : {"aGVsbG8", "aGVsbG8=aGVs", "aGVs=G8=", "aB==", "a===", "aGVs-G8_", "aGVsbG9=", "===="}) {
    EXPECT_FALSE(decodePemBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillbank::platform
