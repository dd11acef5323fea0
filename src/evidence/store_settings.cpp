#include "evidence/store_settings.h"

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/url.h"

namespace quillbank::evidence {

namespace {
std::string origin(const std::function<std::string(const char*)>& lookup, const char* variable, const char* fallback) {
  std::string configured = lookup(variable);
  if (configured.empty()) return fallback;
  return platform::validateOrigin(configured, variable);
}
}  // namespace

StoreSettings storeSettings(const std::function<std::string(const char* variable)>& lookup) {
  StoreSettings settings;
  settings.appleProduction = origin(lookup, kAppleProductionVariable, kAppleProductionOrigin);
  settings.appleSandbox = origin(lookup, kAppleSandboxVariable, kAppleSandboxOrigin);
  settings.googlePlay = origin(lookup, kGooglePlayVariable, kGooglePlayOrigin);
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
