/*
 * Feeds readServiceAccountKey service-account JSON built around test keys, and checks the fields
 * it returns, the secrets it reports through its callback and the exact message of each refusal.
 * keyFile makes a file that is accepted by default; the refusal cases change one thing in it, or
 * cut it short, so that each message can be tied to a single cause.
 */
#include "evidence/service_account_key.h"

#include <gtest/gtest.h>

#include "fakes/test_keys.h"
#include "platform/error.h"

namespace quillbank::evidence {
namespace {

namespace keys = testing::keys;

// Made once and kept, so that the key put into a file and the key a test expects are the same
// text.
const std::string& rsaKey() {
  static const std::string kKey = keys::rsa();
  return kKey;
}

std::string keyFile(const std::string& pem = rsaKey(),
                    const std::string& tokenURI = "https://oauth2.googleapis.com/token",
                    const std::string& type = "service_account") {
  return keys::serviceAccountFile(pem, "qb-app@my-project-123.iam.gserviceaccount.com", tokenURI, type);
}

TEST(ServiceAccountKeyTest, ReadsWhatTheGrantNeedsAndRegistersTheSecrets) {
  std::vector<std::string> secrets;
  std::string bytes = keyFile();
  ServiceAccountKey key = readServiceAccountKey(bytes, [&](const std::string& s) { secrets.push_back(s); });
  EXPECT_EQ(key.clientEmail, "qb-app@my-project-123.iam.gserviceaccount.com");
  EXPECT_EQ(key.privateKeyID, "0123456789abcdef");
  EXPECT_EQ(key.tokenURI, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(key.privateKeyPEM.text(), rsaKey());
  // The file comes first, then the key alone. The PEM needs an entry of its own because JSON
  // escapes its line breaks, so its real text does not occur in the file's bytes.
  EXPECT_EQ(secrets, (std::vector<std::string>{bytes, rsaKey()}));
}

// Each refusal names the fault, never the file's bytes.
TEST(ServiceAccountKeyTest, RefusesFilesTheGrantCannotUse) {
  std::string noKeyID = keyFile();
  // 16 is the length of the member name with its two quotes. Only the name changes, so the file
  // stays valid JSON.
  noKeyID.replace(noKeyID.find("\"private_key_id\""), 16, "\"other_id\"");
  std::string wrongType = keyFile();
  // Replaces the 17 characters up to the opening quote of the address. The address then becomes
  // the value of "x", which keeps the JSON valid while client_email is a number.
  wrongType.replace(wrongType.find("\"client_email\": \""), 17, "\"client_email\": 7, \"x\": \"");
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const char* notServiceAccount =
      "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";
  std::vector<Case> cases = {
      {"not JSON", "{\"private_key\": \"" + keys::jsonEscaped(rsaKey()), notServiceAccount},
      {"another type", keyFile(rsaKey(), "https://oauth2.googleapis.com/token", "authorized_user"), notServiceAccount},
      {"a member of the wrong type", wrongType, notServiceAccount},
      {"no key ID", noKeyID, "the Google service-account file has no private_key_id"},
      {"another token endpoint", keyFile(rsaKey(), "https://tokens.example/token"), notServiceAccount},
      {"an EC key", keyFile(keys::p256()), "the Google service-account private key is not an RSA key"},
      {"a PKCS #1 key", keyFile(keys::traditional(testing::keys::generate("RSA"))),
       "the Google service-account private key could not be parsed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readServiceAccountKey(c.bytes, [](const std::string&) {});
      // Reached only if nothing was thrown. It does not end the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const platform::Error& e) {
      // Compares the whole message, so text quoted from the file would fail here.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quillbank::evidence
