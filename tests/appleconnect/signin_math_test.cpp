// The local computation of a sign-in: password preparation, the SRP proofs against an independent
// server, and the hashcash search.
// OpenSSL's own copy of the RFC 5054 groups (a deprecated interface) checks the client's prime.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/srp.h>

#include "appleconnect/hashcash.h"
#include "appleconnect/srp.h"
#include "fakes/apple_fake.h"
#include "fakes/error_of.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::appleconnect {
namespace {

using testing::AppleFake;
using testing::errorOf;

TEST(PreparePassword, RawOrHexDigestByProtocol) {
  std::string digest = platform::sha256(" pass word ");
  EXPECT_EQ(preparePassword(" pass word ", "s2k"), digest);
  EXPECT_EQ(preparePassword(" pass word ", "s2k_fo"), platform::toHex(digest));
  EXPECT_EQ(preparePassword("x", "s2k_fo").size(), 64u);
  EXPECT_EQ(errorOf([] { preparePassword("x", "s2k\"2"); }), "unsupported Apple SRP protocol \"s2k\\\"2\"");
}

// The client's proofs must be what an independent server expects, in both protocols and when B or
// S has a leading zero byte (where padded and minimal forms differ).
TEST(CalculateProof, AgreesWithAnIndependentServer) {
  struct Case {
    const char* protocol;
    AppleFake::Pick pick;
  } cases[] = {{"s2k", AppleFake::Pick::any},
               {"s2k_fo", AppleFake::Pick::any},
               {"s2k", AppleFake::Pick::leadingZeroB},
               {"s2k_fo", AppleFake::Pick::leadingZeroS}};
  for (const auto& c : cases) {
    AppleFake server;
    server.account.protocol = c.protocol;
    server.account.password = "  spaced password ";
    server.pick = c.pick;
    SrpClientKeys keys = srpClientKeys();
    std::string B = server.srpInit(keys.A);
    AppleFake::Exchange exchange = server.srpExchange();
    std::string key = platform::pbkdf2SHA256(preparePassword(server.account.password, c.protocol), server.account.salt,
                                             server.account.iterations, 32);
    SrpProof proof = calculateProof(server.account.email, keys, B, key, server.account.salt);
    EXPECT_EQ(proof.m1, exchange.expectedM1) << c.protocol;
    EXPECT_EQ(proof.m2, exchange.M2) << c.protocol;
    if (c.pick == AppleFake::Pick::leadingZeroB) {
      EXPECT_EQ(B[0], 0) << "B is sent padded";
    }

    // A wrong password gives another proof.
    std::string wrong = platform::pbkdf2SHA256(preparePassword("spaced password", c.protocol), server.account.salt,
                                               server.account.iterations, 32);
    EXPECT_NE(calculateProof(server.account.email, keys, B, wrong, server.account.salt).m1, exchange.expectedM1);
  }
}

TEST(CalculateProof, UsesTheRFC5054Group) {
  SRP_gN* group = SRP_get_default_gN("2048");
  ASSERT_NE(group, nullptr);
  std::string N(static_cast<size_t>(BN_num_bytes(group->N)), '\0');
  BN_bn2bin(group->N, reinterpret_cast<unsigned char*>(N.data()));
  EXPECT_EQ(srpPrime(), N);
  EXPECT_TRUE(BN_is_word(group->g, 2));
}

TEST(CalculateProof, RefusesBadServerValues) {
  SrpClientKeys keys = srpClientKeys(std::string(1, '\x05'));
  std::string N = srpPrime();
  EXPECT_EQ(errorOf([&] { calculateProof("a", keys, N, std::string(32, 'k'), "salt"); }),
            "invalid Apple SRP server value");
  EXPECT_EQ(errorOf([&] { calculateProof("a", keys, std::string(1, 0), std::string(32, 'k'), "salt"); }),
            "invalid Apple SRP server value");
  EXPECT_EQ(errorOf([&] { calculateProof("a", keys, std::string(257, '\x01'), std::string(32, 'k'), "salt"); }),
            "invalid Apple SRP scrambling parameter");
  EXPECT_EQ(srpClientKeys(std::string(1, '\x01')).A, std::string(1, '\x02'));  // g^1
}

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
