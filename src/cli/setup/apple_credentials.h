#pragma once
// The App Store side of setup: importing an existing .p8 key, or creating a new key.
#include <string>

#include "cli/setup/setup_options.h"
#include "platform/context.h"

namespace quillbank::cli {

struct Runner;

// An App Store In-App Purchase key as setup saves it. `kind` is empty for an imported key;
// `privateKey` is the PEM text (an imported key's file text unchanged).
struct AppleKey {
  std::string kind;
  std::string id;
  std::string issuerID;
  std::string privateKey;
};

// Reads and checks --key-file, then settles the issuer ID and the key ID (flags, file name or
// prompts).
AppleKey importApple(Runner& r, const SetupOptions& options);

// Creates a new key through the developer's Apple Account.
AppleKey createApple(Runner& r, const platform::Context& ctx, const SetupOptions& options, const std::string& appID,
                     const std::string& appName, const std::string& bundleID);

}  // namespace quillbank::cli
