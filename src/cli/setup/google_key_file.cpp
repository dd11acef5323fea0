#include "cli/setup/google_key_file.h"

#include "platform/error.h"
#include "platform/json.h"
#include "platform/pem.h"
#include "platform/private_key.h"
#include "platform/secret.h"

namespace quillbank::cli {
namespace {

constexpr const char* kNotServiceAccount =
    "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";

// The fields of a key file that setup looks at; a member of the wrong type fails like a bad file.
struct ServiceAccountFile {
  std::string type, clientEmail, privateKey, tokenURI;
};

ServiceAccountFile readServiceAccountFile(std::string_view bytes) {
  platform::Json object;
  try {
    object = platform::parseJSON(bytes);
    if (!object.is_object()) platform::fail(kNotServiceAccount);
    ServiceAccountFile file;
    platform::readString(object, "type", file.type);
    platform::readString(object, "client_email", file.clientEmail);
    platform::readString(object, "private_key", file.privateKey);
    platform::readString(object, "token_uri", file.tokenURI);
    platform::wipeStrings(object);  // the tree holds a copy of the private key
    return file;
  } catch (const std::exception&) {
    platform::wipeStrings(object);
    // The parser's own text may quote the file (and so the key); keep it out of the message.
    platform::fail(kNotServiceAccount);
  }
}

}  // namespace

void validateGoogleFile(std::string_view bytes, std::string_view tokenURI) {
  ServiceAccountFile file = readServiceAccountFile(bytes);
  platform::WipeOnExit wipeKeyText(file.privateKey);
  bool emailOK =
      file.clientEmail.find('@') != std::string::npos && file.clientEmail.find_first_of("\r\n") == std::string::npos;
  if (file.type != "service_account" || !emailOK || file.tokenURI != tokenURI) platform::fail(kNotServiceAccount);
  auto block = platform::firstPemBlock(file.privateKey);
  if (!block) platform::fail("the Google service-account private key is invalid");
  platform::WipeOnExit wipeKey(block->bytes);
  platform::PrivateKeyKind kind = platform::classifyPkcs8(block->bytes);
  if (kind == platform::PrivateKeyKind::unparsable) {
    platform::fail("the Google service-account private key could not be parsed");
  }
}

}  // namespace quillbank::cli
