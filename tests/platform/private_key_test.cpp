// The recognition of PKCS #8 private keys.
#include "platform/private_key.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "fakes/test_keys.h"
#include "platform/pem.h"

namespace quillbank::platform {
namespace {

namespace keys = testing::keys;

// Without a block this records a failure and returns no bytes, so the caller carries on with an
// empty string.
std::string der(const std::string& pem) {
  auto block = firstPemBlock(pem);
  EXPECT_TRUE(block) << pem;
  return block ? block->bytes : "";
}

TEST(ClassifyPkcs8, TellsP256FromOtherKeysAndFromWhatIsNoKey) {
  const std::string p256 = der(keys::p256());
  struct Case {
    std::string name, der;
    PrivateKeyKind want;
  };
  // The structure must fill the input exactly: one byte more or one less makes the same P-256 key
  // unparsable. The SEC 1 key is on the right curve too, but without the PKCS #8 wrapping it is
  // unparsable, not other.
  std::vector<Case> cases = {
      {"P-256", p256, PrivateKeyKind::p256},
      {"P-384", der(keys::p384()), PrivateKeyKind::other},
      {"RSA", der(keys::rsa()), PrivateKeyKind::other},
      {"Ed25519", der(keys::ed25519()), PrivateKeyKind::other},
      {"SEC 1 is not PKCS #8", der(keys::sec1P256()), PrivateKeyKind::unparsable},
      {"a byte after the structure", p256 + std::string(1, '\0'), PrivateKeyKind::unparsable},
      {"cut short", p256.substr(0, p256.size() - 1), PrivateKeyKind::unparsable},
      {"other bytes", "hello world", PrivateKeyKind::unparsable},
      {"nothing", "", PrivateKeyKind::unparsable},
  };
  // Peeking removes nothing from the queue, so an error left by one case would fail the later ones
  // too.
  for (const auto& c : cases) {
    EXPECT_EQ(classifyPkcs8(c.der), c.want) << c.name;
    // A failed parse leaves nothing in OpenSSL's error queue for a later caller to misread.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace quillbank::platform
