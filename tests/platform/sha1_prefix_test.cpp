#include "platform/sha1_prefix.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/text.h"

namespace quillbank::platform {
namespace {

std::string hex(const Sha1Digest& digest) {
  return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The FIPS 180 "abc" vector however the text is split, and the prefix state kept across texts.
TEST(Sha1Prefix, HashesPrefixAndTailAsOneText) {
  constexpr const char* kABC = "a9993e364706816aba3e25717850c26c9cd0d89d";
  EXPECT_EQ(hex(Sha1Prefix("").digest("abc")), kABC);
  Sha1Prefix hasher("a");
  EXPECT_EQ(hex(hasher.digest("bc")), kABC);
  EXPECT_NE(hex(hasher.digest("bd")), kABC);
  EXPECT_EQ(hex(hasher.digest("bc")), kABC);
}

}  // namespace
}  // namespace quillbank::platform
