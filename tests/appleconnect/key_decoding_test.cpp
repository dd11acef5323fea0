// The decoding of a downloaded private key from each encoding Apple uses.
#include <gtest/gtest.h>

#include "appleconnect/key_decoding.h"
#include "fakes/error_of.h"
#include "platform/crypto.h"

namespace quillbank::appleconnect {
namespace {

using testing::errorOf;

TEST(DecodePrivateKey, UnwrapsEachDownloadEncoding) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----";
  const std::string ec = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIA\n-----END EC PRIVATE KEY-----";
  EXPECT_EQ(decodePrivateKey("  \n" + pem + "\n\n"), pem + "\n");
  EXPECT_EQ(decodePrivateKey(ec), ec + "\n");
  EXPECT_EQ(decodePrivateKey(platform::base64Encode(pem + "\n")), pem + "\n");
  EXPECT_EQ(decodePrivateKey(platform::base64Encode(
                "\"" + std::string(" ") + "-----BEGIN PRIVATE KEY-----\\nAB\\n-----END PRIVATE KEY-----\\n\"")),
            "-----BEGIN PRIVATE KEY-----\nAB\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(errorOf([] { decodePrivateKey(platform::base64Encode("just text")); }),
            "downloaded value is not a PEM private key");
  EXPECT_EQ(errorOf([] { decodePrivateKey(platform::base64Encode("\"no key here\"")); }),
            "downloaded value is not a PEM private key");
  EXPECT_EQ(errorOf([] { decodePrivateKey("not base64!"); }), "illegal base64 data at input byte 3");
}

}  // namespace
}  // namespace quillbank::appleconnect
