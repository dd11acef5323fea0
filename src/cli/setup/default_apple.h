#pragma once
// The Apple client that setup uses: the appleconnect pieces over one web client, with the service
// addresses from the environment.
#include <memory>

#include "cli/setup/store_clients.h"

namespace quillbank::cli {

// A new Apple client. QUILLBANK_APPLE_AUTH_URL and QUILLBANK_APPLE_ASC_URL, when set,
// replace the sign-in base URL and the App Store Connect origin; an unacceptable value fails with
// a message naming the variable.
std::shared_ptr<AppleClient> defaultApple();

}  // namespace quillbank::cli
