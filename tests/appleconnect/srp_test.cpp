// The SRP computation of a sign-in: password preparation, and the proofs against an independent
// server.
#include <gtest/gtest.h>
#include <openssl/srp.h>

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

// OpenSSL's own copy of the RFC 5054 groups checks the client's prime. Its interface is deprecated;
// the warning is silenced here rather than by OPENSSL_SUPPRESS_DEPRECATED, which takes no effect
// when another file of a unity build has included OpenSSL's headers first.
TEST(CalculateProof, UsesTheRFC5054Group) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SRP_gN* group = SRP_get_default_gN("2048");
#pragma GCC diagnostic pop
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

}  // namespace
}  // namespace quillbank::appleconnect
