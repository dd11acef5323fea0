#pragma once
// Opening a web address in the user's browser.
#include <string>

#include "platform/context.h"

namespace quillbank::platform {

// Runs the program named by BROWSER (looked up in PATH), else xdg-open, with `url` as its only
// argument and no shell, and waits for it to exit (until `ctx` ends). Throws platform::Error when
// it cannot be started or exits unsuccessfully.
void openBrowser(const Context& ctx, const std::string& url);

}  // namespace quillbank::platform
