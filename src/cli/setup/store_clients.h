#pragma once
// How setup reaches the stores: one factory per store, so that a test can put clients of its own
// fakes in place of those built from the environment and the browser sign-in.
#include <functional>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/setup/default_apple.h"
#include "cli/setup/google_access.h"
#include "platform/context.h"

namespace quillbank::cli {

// Builds the Apple client; called once the create path starts, so that a bad address setting
// fails only then.
using AppleFactory = std::function<std::unique_ptr<AppleServices>()>;

// Authorizes with Google given the --oauth-client path, asking at `console` and registering each
// secret it reads with `addSecret`.
using GoogleFactory = std::function<GoogleAccess(const platform::Context& ctx, const std::string& oauthClientPath,
                                                 Console& console, const Console::SecretSink& addSecret)>;

struct StoreClients {
  AppleFactory apple;
  GoogleFactory google;
};

// The real stores: defaultApple and signInToGoogle.
StoreClients defaultStoreClients();

}  // namespace quillbank::cli
