#include "platform/cookie_jar.h"

#include <gtest/gtest.h>

namespace quillbank::platform {
namespace {

// Dates beyond the clock's range (about the years 1678 to 2262 in nanoseconds) are capped like
// Max-Age, not converted with an overflow.
TEST(CookieJar, FarExpiryDatesAreCappedAt400Days) {
  const std::string url = "https://idmsa.apple.com/appleauth/auth/signin";
  auto now = CookieJar::Clock::now();
  CookieJar jar;
  jar.store(url, {"far=1; Expires=Wed, 22 Oct 2370 07:28:00 GMT", "past=1; Expires=Thu, 01 Jan 1600 00:00:00 GMT"},
            now);
  EXPECT_EQ(jar.header(url, now), "far=1");
  EXPECT_EQ(jar.header(url, now + std::chrono::hours(24 * 401)), "");
}

}  // namespace
}  // namespace quillbank::platform
