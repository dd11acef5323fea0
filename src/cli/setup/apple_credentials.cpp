#include "cli/setup/apple_credentials.h"

#include "cli/runner.h"
#include "cli/setup/apple_key.h"
#include "cli/setup/credential_file.h"
#include "platform/error.h"

namespace quillbank::cli {

AppleKey importApple(Runner& r, const SetupOptions& options) {
  std::string text = readCredentialFile(options.keyFile, kAppleKeyFileLimit);
  validateAppleKey(text);

  std::string issuerID = r.input("Apple Issuer ID (--issuer-id)", options.issuerID, false);
  requireID(issuerID, "Apple issuer ID");

  std::string keyID = options.keyID.empty() ? keyIDFromFileName(options.keyFile) : options.keyID;
  keyID = r.input("Apple Key ID (--key-id)", keyID, false);
  checkAppleKeyID(keyID);

  return AppleKey{"", keyID, issuerID, std::move(text)};
}

AppleKey createApple(Runner&, const platform::Context&, const SetupOptions&, const std::string&,
                     const std::string&, const std::string&, const std::string&) {
  platform::fail(
      "creating an App Store key by signing in to Apple is not available yet in this build; "
      "import an existing In-App Purchase key with --key-file /path/SubscriptionKey_ID.p8 and --issuer-id");
}

}  // namespace quillbank::cli
