/*
 * Builds the Apple services from two environment settings, each passed through its own check
 * first, so a refused address stops setup before any client exists.
 */
#include "cli/setup/default_apple.h"

#include "appleconnect/settings.h"
#include "platform/environment.h"

namespace quillbank::cli {

std::unique_ptr<AppleServices> defaultApple() {
  using platform::environment;
  std::string authURL = appleconnect::authBaseURLSetting(environment(appleconnect::kAuthURLVariable));
  std::string ascURL = appleconnect::ascOriginSetting(environment(appleconnect::kASCURLVariable));
  return std::make_unique<AppleServices>(authURL, ascURL);
}

}  // namespace quillbank::cli
