#pragma once
// The Apple client that setup uses: the appleconnect client with its service addresses from the
// environment.
#include <memory>

#include "appleconnect/client.h"

namespace quillbank::cli {

// A new appleconnect client. QUILLBANK_APPLE_AUTH_URL and QUILLBANK_APPLE_ASC_URL, when set,
// replace the sign-in base URL and the App Store Connect origin; an unacceptable value fails with
// a message naming the variable.
std::shared_ptr<appleconnect::Client> defaultApple();

}  // namespace quillbank::cli
