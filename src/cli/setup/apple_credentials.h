#pragma once
// The App Store side of setup: importing an existing .p8 key, or creating a new key.
#include <string>

#include "cli/console.h"
#include "cli/setup/setup_options.h"
#include "cli/setup/store_clients.h"
#include "platform/context.h"
#include "service/records.h"

namespace quillbank::cli {

// An App Store In-App Purchase key as setup saves it. `kind` is empty for an imported key;
// `privateKey` is the PEM text (an imported key's file text unchanged).
struct AppleKey {
  std::string kind;
  std::string id;
  std::string issuerID;
  std::string privateKey;
};

// Reads and checks --key-file, then settles the issuer ID and the key ID (flags, file name or
// prompts at `console`).
AppleKey importApple(const SetupOptions& options, Console& console);

// Creates a new key for the app through the developer's Apple Account, with the client that
// `appleFactory` builds. The downloaded key goes to `addSecret` at once.
AppleKey createApple(const platform::Context& ctx, const SetupOptions& options, const service::App& app,
                     Console& console, const AppleFactory& appleFactory, const Console::SecretSink& addSecret);

}  // namespace quillbank::cli
