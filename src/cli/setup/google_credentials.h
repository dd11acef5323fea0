#pragma once
// The Google Play side of setup: creating a service-account key.
#include "cli/console.h"
#include "cli/setup/setup_options.h"
#include "cli/setup/store_clients.h"
#include "google/create_key.h"
#include "platform/context.h"
#include "service/records.h"

namespace quillbank::cli {

// Creates the app's service account and a key through the developer's Google sign-in (by
// `signIn`), with Play access to the app's package. The key text goes to `addSecret` at once.
google::CreatedKey createGoogle(const platform::Context& ctx, const SetupOptions& options, const service::App& app,
                                Console& console, const GoogleFactory& signIn, const Console::SecretSink& addSecret);

}  // namespace quillbank::cli
