#pragma once
// Choosing the project a command works on, and the app inside it, and remembering them as the
// profile's defaults.
#include <string>

#include "cli/runner.h"
#include "cli/service_records.h"
#include "platform/context.h"

namespace quillbank::cli {

// Signs in (`authenticated`), picks the project (--project, else the profile's default, else a
// choice), checks the owner-or-admin role when `needsAdmin`, makes it the session's current project
// and saves it as the default (clearing the default app when the project changed).
void selectProject(Runner& r, const platform::Context& ctx, bool needsAdmin);

// selectProject, then picks the app (`appID`, else the profile's default, else a choice among the
// apps that have an identity for `platform`: "apple", "google" or "" for any), checks that identity
// and saves the app as the default. Returns the app.
App resolveApp(Runner& r, const platform::Context& ctx, const std::string& appID, const std::string& platform,
               bool needsAdmin);

}  // namespace quillbank::cli
