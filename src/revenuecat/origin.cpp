/*
 * Chooses the API origin: the default for an empty setting, otherwise the validated setting.
 */
#include "revenuecat/origin.h"

#include "platform/url.h"

namespace quillbank::revenuecat {

std::string apiOrigin(const std::string& configured) {
  if (configured.empty()) return kDefaultOrigin;
  return platform::validateOrigin(configured, kOriginVariable);
}

}  // namespace quillbank::revenuecat
