#pragma once
// RevenueCat's API origin: a setting with the real default and an environment override, accepted
// only as an HTTPS origin (plain HTTP only to a literal loopback IP, for local test peers).
#include <string>

namespace quillbank::revenuecat {

inline constexpr const char* kDefaultOrigin = "https://api.revenuecat.com";
inline constexpr const char* kOriginVariable = "QUILLBANK_REVENUECAT_API_URL";

// Returns `configured` validated and without trailing slashes, or the default origin when it is
// empty. Throws platform::Error naming the environment variable when it is not an acceptable origin.
std::string apiOrigin(const std::string& configured);

}  // namespace quillbank::revenuecat
