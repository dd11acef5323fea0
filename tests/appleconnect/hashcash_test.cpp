// The hashcash search: the first stamp with enough zero bits, the bit rule, and cancellation.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "appleconnect/hashcash.h"
#include "fakes/error_of.h"

namespace quillbank::appleconnect {
namespace {

using testing::errorOf;

std::string sha1Of(const std::string& text) {
  unsigned char digest[20];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), 20);
}

TEST(Hashcash, FindsTheFirstStampWithEnoughZeroBits) {
  platform::Context ctx;
  EXPECT_EQ(solveHashcash(ctx, 0, "20260102030405", "abc"), "1:0:20260102030405:abc::0");
  for (int bits : {1, 7, 8, 11}) {
    std::string stamp = solveHashcash(ctx, bits, "20260102030405", "c:h");
    std::string prefix = "1:" + std::to_string(bits) + ":20260102030405:c:h::";
    ASSERT_EQ(stamp.rfind(prefix, 0), 0u) << stamp;
    unsigned long long counter = std::stoull(stamp.substr(prefix.size()));
    std::string digest = sha1Of(stamp);
    EXPECT_TRUE(leadingZeroBits(reinterpret_cast<const unsigned char*>(digest.data()), 20, bits)) << stamp;
    for (unsigned long long earlier = 0; earlier < counter; ++earlier) {
      std::string d = sha1Of(prefix + std::to_string(earlier));
      ASSERT_FALSE(leadingZeroBits(reinterpret_cast<const unsigned char*>(d.data()), 20, bits)) << "not the first";
    }
  }
  std::string longChallenge(1024, 'q');
  EXPECT_NE(solveHashcash(ctx, 4, "20260102030405", longChallenge).find(longChallenge), std::string::npos);
}

TEST(Hashcash, LeadingZeroBitsRule) {
  const unsigned char digest[] = {0x00, 0x00, 0x1F, 0xFF};
  EXPECT_TRUE(leadingZeroBits(digest, 4, 0));
  EXPECT_TRUE(leadingZeroBits(digest, 4, 16));
  EXPECT_TRUE(leadingZeroBits(digest, 4, 19));
  EXPECT_FALSE(leadingZeroBits(digest, 4, 20));
  EXPECT_FALSE(leadingZeroBits(digest, 4, 40));
}

TEST(Hashcash, EndsWithTheContextErrorWhenCancelled) {
  platform::Context ctx;
  ctx.cancel();
  EXPECT_EQ(errorOf([&] { solveHashcash(ctx, 0, "20260102030405", "abc"); }), "context canceled");
  platform::Context expired = platform::Context().withTimeout(std::chrono::milliseconds(20));
  EXPECT_EQ(errorOf([&] { solveHashcash(expired, 160, "20260102030405", "abc"); }), "context deadline exceeded");
  EXPECT_EQ(hashcashDate().size(), 14u);
}

}  // namespace
}  // namespace quillbank::appleconnect
