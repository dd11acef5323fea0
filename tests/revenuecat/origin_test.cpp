// RevenueCat's API origin setting: HTTPS, or HTTP to a literal loopback IP.
#include "revenuecat/origin.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace quillbank::revenuecat {
namespace {

using platform::Error;

TEST(RevenueCatOrigin, HttpsOrLoopbackHttpOnly) {
  const std::string origin =
      "QUILLBANK_REVENUECAT_API_URL must be an HTTPS origin without credentials, a path, or "
      "query parameters";
  const std::string https =
      "QUILLBANK_REVENUECAT_API_URL requires HTTPS (HTTP is allowed only for a literal loopback IP)";
  // The rule itself has its table in tests/platform/url_test.cpp; this setting adds its default
  // and the variable's name.
  struct Case {
    const char* value;
    std::string want;  // the origin, or the error message
    bool ok;
  } cases[] = {
      {"", "https://api.revenuecat.com", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"https://rc.example/v2", origin, false},
      {"http://localhost:8080", https, false},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = apiOrigin(c.value);
      EXPECT_TRUE(c.ok) << c.value;
    } catch (const Error& e) {
      got = e.what();
      EXPECT_FALSE(c.ok) << c.value;
    }
    EXPECT_EQ(got, c.want) << c.value;
  }
}

}  // namespace
}  // namespace quillbank::revenuecat
