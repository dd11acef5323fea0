/*
 * Reads a key file into a ServiceAccountKey and parses the private key once before returning, so a
 * bad key fails here rather than at first signing. The file's bytes go to the secret hook before
 * any parsing, and parser errors are replaced by fixed messages.
 */
#include "evidence/service_account_key.h"

#include "evidence/store_settings.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/jwt.h"

namespace quillbank::evidence {

namespace {
constexpr const char* kNotServiceAccount =
    "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";
}  // namespace

ServiceAccountKey readServiceAccountKey(std::string_view bytes, const SecretHook& onSecret) {
  {
    // The hook takes a string, so the view is copied. The wiper is declared after the copy and
    // thus runs before the copy is freed.
    std::string copy(bytes);
    platform::WipeOnExit wipeCopy(copy);
    onSecret(copy);
  }
  ServiceAccountKey key;
  std::string type;
  // Declared outside the try so that the handler can wipe whatever was parsed.
  platform::Json object;
  try {
    object = platform::parseJSON(bytes);
    if (!object.is_object()) platform::fail(kNotServiceAccount);
    platform::readString(object, "type", type);
    platform::readString(object, "client_email", key.clientEmail);
    platform::readString(object, "private_key_id", key.privateKeyID);
    platform::readString(object, "token_uri", key.tokenURI);
    platform::readString(object, "private_key", key.privateKeyPEM.mutableText());
    platform::wipeStrings(object);  // the tree holds a copy of the private key
  } catch (const std::exception&) {
    platform::wipeStrings(object);
    // The parser's own text may quote the file (and so the key); keep it out of the message.
    platform::fail(kNotServiceAccount);
  }
  bool emailOK =
      key.clientEmail.find('@') != std::string::npos && key.clientEmail.find_first_of("\r\n") == std::string::npos;
  if (type != "service_account" || !emailOK || key.privateKeyPEM.empty()) platform::fail(kNotServiceAccount);
  if (key.privateKeyID.empty() || key.privateKeyID.find_first_of("\r\n\"\\") != std::string::npos) {
    platform::fail("the Google service-account file has no private_key_id");
  }
  checkTokenURI(key.tokenURI);
  // Registered separately because JSON escapes the key's line breaks, so the decoded text differs
  // from the file's bytes.
  onSecret(key.privateKeyPEM.text());
  platform::JwtAlgorithm algorithm;
  try {
    // Only the algorithm is kept; the parsed key is discarded.
    algorithm = platform::JwtKey::fromPrivatePEM(key.privateKeyPEM.view()).algorithm();
  } catch (const std::exception&) {
    platform::fail("the Google service-account private key could not be parsed");
  }
  if (algorithm != platform::JwtAlgorithm::rs256) {
    platform::fail("the Google service-account private key is not an RSA key");
  }
  return key;
}

}  // namespace quillbank::evidence
