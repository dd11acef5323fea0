#include "evidence/store_settings.h"

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/url.h"

namespace quillbank::evidence {

namespace {
// An Apple override may carry a path (a local stand-in serving both of Apple's hosts on one origin,
// say); it is kept without trailing slashes, so that the API's paths follow it.
std::string baseURL(const std::function<std::string(const char*)>& lookup, const char* variable, const char* fallback) {
  std::string configured = lookup(variable);
  if (configured.empty()) return fallback;
  std::string base = platform::validateBaseURL(configured, variable);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
}  // namespace

StoreSettings storeSettings(const std::function<std::string(const char* variable)>& lookup) {
  StoreSettings settings;
  settings.appleProduction = baseURL(lookup, kAppleProductionVariable, kAppleProductionOrigin);
  settings.appleSandbox = baseURL(lookup, kAppleSandboxVariable, kAppleSandboxOrigin);
  std::string play = lookup(kGooglePlayVariable);
  settings.googlePlay = play.empty() ? kGooglePlayOrigin : platform::validateOrigin(play, kGooglePlayVariable);
  return settings;
}

StoreSettings storeSettingsFromEnvironment() {
  return storeSettings([](const char* variable) { return platform::environment(variable); });
}

void checkTokenURI(const std::string& tokenURI) {
  if (tokenURI == kGoogleTokenURI) return;
  const char* refusal =
      "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri";
  std::string error;
  auto ref = platform::parseUrlRef(tokenURI, &error);
  bool local = ref && (ref->scheme == "http" || ref->scheme == "https") && ref->hasAuthority && !ref->hasUserInfo &&
               !ref->hasQuery && !ref->hasFragment && platform::isLoopbackIP(platform::hostName(ref->host));
  if (!local) platform::fail(refusal);
}

}  // namespace quillbank::evidence
