#include "google/settings.h"

#include "platform/url.h"

namespace quillbank::google {

std::string originOf(const std::string& url) {
  auto ref = platform::parseUrlRef(url);
  if (!ref || ref->scheme.empty() || !ref->hasAuthority) return "";
  return ref->scheme + "://" + ref->host;
}

namespace {
void rebase(std::string& url, const std::string& origin) { url = origin + url.substr(originOf(url).size()); }
}  // namespace

Settings settingsForOrigin(const std::string& origin) {
  Settings settings;
  // The terms page is for a person to read, not an endpoint, so it stays Google's.
  for (auto* url : {&settings.authorizationURL, &settings.tokenURL, &settings.userinfoURL, &settings.serviceUsageURL,
                    &settings.iamURL, &settings.publisherURL}) {
    rebase(*url, origin);
  }
  return settings;
}

}  // namespace quillbank::google
