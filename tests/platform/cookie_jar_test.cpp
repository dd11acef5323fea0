// The cookie jar: domains with the public-suffix list, paths, Secure, expiry.
#include "platform/cookie_jar.h"

#include <gtest/gtest.h>

namespace quillbank::platform {
namespace {

TEST(CookieJar, DomainRulesWithThePublicSuffixList) {
  CookieJar jar;
  jar.store("https://idmsa.apple.com/appleauth/auth/signin",
            {"host=1", "shared=2; Domain=.apple.com; Path=/", "registry=3; Domain=com", "foreign=4; Domain=example.org",
             "bad name=5", "noequals"});
  EXPECT_EQ(jar.header("https://idmsa.apple.com/appleauth/auth/x"), "host=1; shared=2");
  EXPECT_EQ(jar.header("https://appstoreconnect.apple.com/iris/v1/apps"), "shared=2");
  EXPECT_EQ(jar.header("https://apple.com/"), "shared=2");
  EXPECT_EQ(jar.header("https://example.org/"), "");
  EXPECT_EQ(jar.size(), 2u);

  // A suffix of the list such as co.uk covers nobody; an IP host only itself.
  jar.store("https://shop.example.co.uk/", {"wide=1; Domain=co.uk", "narrow=2; Domain=example.co.uk"});
  EXPECT_EQ(jar.header("https://other.example.co.uk/"), "narrow=2");
  EXPECT_EQ(jar.header("https://bank.co.uk/"), "");
  jar.store("http://127.0.0.1:8080/a", {"ip=1", "other=2; Domain=0.0.1"});
  EXPECT_EQ(jar.header("http://127.0.0.1:9090/"), "ip=1");
}

TEST(CookieJar, PathSecureAndExpiry) {
  CookieJar jar;
  auto now = CookieJar::Clock::now();
  jar.store(
      "https://a.example.com/appleauth/auth/signin",
      {"dir=1", "root=2; Path=/", "deep=3; Path=/appleauth/auth", "safe=4; Secure; HttpOnly", "short=5; Max-Age=60",
       "old=6; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "later=7; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Max-Age=-1",
       "gone=8; Max-Age=0; Expires=Wed, 21 Oct 2099 07:28:00 GMT"},
      now);
  // Longer paths first, then in creation order; Max-Age wins over Expires in either order.
  EXPECT_EQ(jar.header("https://a.example.com/appleauth/auth/signin/complete", now),
            "dir=1; deep=3; safe=4; short=5; root=2");
  EXPECT_EQ(jar.header("https://a.example.com/appleauth/authx", now), "root=2");
  EXPECT_EQ(jar.header("http://a.example.com/appleauth/auth/", now), "dir=1; deep=3; short=5; root=2");
  EXPECT_EQ(jar.header("https://a.example.com/", now + std::chrono::seconds(61)), "root=2");

  // A new value replaces the old in place; an expired one removes it.
  jar.store("https://a.example.com/", {"root=9; Path=/", "dir=0; Path=/appleauth/auth; Max-Age=0"}, now);
  EXPECT_EQ(jar.header("https://a.example.com/x", now), "root=9");
}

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
