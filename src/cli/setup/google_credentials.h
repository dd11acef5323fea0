#pragma once
// The Google Play side of setup: creating a service-account key.
#include <string>

#include "cli/setup/setup_options.h"
#include "google/create_key.h"
#include "platform/context.h"

namespace quillbank::cli {

struct Runner;

// Creates the app's service account and a key through the developer's Google sign-in, with Play
// access to `packageName`.
google::CreatedKey createGoogle(Runner& r, const platform::Context& ctx, const SetupOptions& options,
                                const std::string& appID, const std::string& packageName);

}  // namespace quillbank::cli
