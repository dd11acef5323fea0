#pragma once
// Where the Apple client goes: the sign-in service's base URL and App Store Connect's origin, each a
// setting with the real default and an environment override, and the legacy App Store Connect host
// name that the sign-in configuration is asked for.
#include <string>

namespace quillbank::appleconnect {

inline constexpr const char* kDefaultAuthBaseURL = "https://idmsa.apple.com/appleauth/auth";
inline constexpr const char* kDefaultASCOrigin = "https://appstoreconnect.apple.com";
inline constexpr const char* kLegacyHostName = "itunesconnect.apple.com";
inline constexpr const char* kAuthURLVariable = "QUILLBANK_APPLE_AUTH_URL";
inline constexpr const char* kASCURLVariable = "QUILLBANK_APPLE_ASC_URL";

// `configured` validated (HTTPS, or HTTP to a literal loopback IP; the path is kept) and without
// trailing slashes, or empty when it is empty. Throws platform::Error naming the variable.
std::string authBaseURLSetting(const std::string& configured);
// The same for an origin (no path).
std::string ascOriginSetting(const std::string& configured);

}  // namespace quillbank::appleconnect
