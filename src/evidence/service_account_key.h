#pragma once
// Reading a Google service-account key file (JSON) for the JWT bearer grant. Setup's own check of
// such a file lives with the command line, which this module may not reach; this reader also needs
// the key ID and accepts a local stand-in's token endpoint.
#include <string>
#include <string_view>

#include "evidence/store_exchange.h"
#include "platform/secret.h"

namespace quillbank::evidence {

// This record is what the grant needs of a key file.
struct ServiceAccountKey {
  std::string clientEmail;
  std::string privateKeyID;
  std::string tokenURI;
  platform::Secret privateKeyPEM;  // PKCS #8, RSA
};

// Reads the file's bytes: `type` "service_account", a `client_email`, a `private_key_id`, a
// `private_key` whose first PEM block is a PKCS #8 RSA key, and a `token_uri` that checkTokenURI
// accepts. The bytes and the key text are registered through `onSecret`, and every copy this reader
// made is wiped. Throws platform::Error, whose message never quotes the file.
ServiceAccountKey readServiceAccountKey(std::string_view bytes, const SecretHook& onSecret);

}  // namespace quillbank::evidence
