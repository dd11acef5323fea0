/*
 * Checks the two configurable Apple addresses, passing an empty setting through as empty and
 * giving the validator the environment variable's name to report.
 */
#include "appleconnect/settings.h"

#include "platform/url.h"

namespace quillbank::appleconnect {

std::string authBaseURLSetting(const std::string& configured) {
  if (configured.empty()) return "";
  return platform::validateBaseURL(configured, kAuthURLVariable);
}

std::string ascOriginSetting(const std::string& configured) {
  if (configured.empty()) return "";
  return platform::validateOrigin(configured, kASCURLVariable);
}

}  // namespace quillbank::appleconnect
