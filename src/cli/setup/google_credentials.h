#pragma once
// The Google Play side of setup: creating a service-account key.
#include <string>

#include "cli/setup/setup_options.h"
#include "cli/setup/store_clients.h"
#include "platform/context.h"

namespace quillbank::cli {

struct Runner;

// Creates the app's service account and a key through the developer's Google sign-in.
ServiceAccountKey createGoogle(Runner& r, const platform::Context& ctx, const SetupOptions& options,
                               const std::string& appID, const std::string& appName, const std::string& bundleID,
                               const std::string& packageName);

}  // namespace quillbank::cli
