#pragma once
// The `setup apple` and `setup google` handler: resolve the app, leave a managed connection alone,
// plan, obtain the credential (import or create) and save it to QuillBank.
#include <string>

#include "cli/setup/setup_options.h"

namespace quillbank::cli {

struct Runner;

// `appID` is the optional positional argument (empty when none was given).
void runSetup(Runner& r, const std::string& appID, const SetupOptions& options);

}  // namespace quillbank::cli
