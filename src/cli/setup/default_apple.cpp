#include "cli/setup/default_apple.h"

#include <cstdlib>

#include "appleconnect/client.h"
#include "appleconnect/settings.h"
#include "platform/environment.h"

namespace quillbank::cli {
namespace {

using platform::environment;

}  // namespace

std::shared_ptr<appleconnect::Client> defaultApple() {
  std::string authURL = appleconnect::authBaseURLSetting(environment(appleconnect::kAuthURLVariable));
  std::string ascURL = appleconnect::ascOriginSetting(environment(appleconnect::kASCURLVariable));
  return appleconnect::makeClient(nullptr, authURL, ascURL);
}

}  // namespace quillbank::cli
