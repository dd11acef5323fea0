#pragma once
// Where the store clients go: the App Store Server API's two hosts and the Play Developer API's
// origin, each a setting with the real default and an environment override that is accepted only
// over HTTPS (plain HTTP only to a literal loopback IP, for local stand-ins): Apple's as base URLs
// whose path is kept, Google's as an origin; and the token endpoint a service-account key may name.
#include <functional>
#include <string>

namespace quillbank::evidence {

inline constexpr const char* kAppleProductionOrigin = "https://api.storekit.apple.com";
inline constexpr const char* kAppleSandboxOrigin = "https://api.storekit-sandbox.apple.com";
inline constexpr const char* kGooglePlayOrigin = "https://androidpublisher.googleapis.com";
inline constexpr const char* kGoogleTokenURI = "https://oauth2.googleapis.com/token";

inline constexpr const char* kAppleProductionVariable = "QUILLBANK_APPLE_STOREKIT_URL";
inline constexpr const char* kAppleSandboxVariable = "QUILLBANK_APPLE_STOREKIT_SANDBOX_URL";
inline constexpr const char* kGooglePlayVariable = "QUILLBANK_GOOGLE_PLAY_URL";

// This record holds where the stores' APIs are, without trailing slashes.
struct StoreSettings {
  std::string appleProduction = kAppleProductionOrigin;
  std::string appleSandbox = kAppleSandboxOrigin;
  std::string googlePlay = kGooglePlayOrigin;
};

// The settings with each override that `lookup` gives (empty: the default) validated. Throws
// platform::Error naming the variable when an override is not an acceptable origin.
StoreSettings storeSettings(const std::function<std::string(const char* variable)>& lookup);
// The same from the process environment.
StoreSettings storeSettingsFromEnvironment();

// Checks the `token_uri` of a service-account key: Google's own token endpoint, or an HTTP(S) URL on
// a literal loopback IP (a local stand-in of it). The signed assertion goes there, so no other host
// is accepted. Throws platform::Error, the message of setup's own check of such a file, otherwise.
void checkTokenURI(const std::string& tokenURI);

}  // namespace quillbank::evidence
