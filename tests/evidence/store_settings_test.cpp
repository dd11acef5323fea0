/*
 * Checks which store hosts and token endpoints the program agrees to talk to. storeSettings gets
 * its variables through a lookup function, so the tests pass a map instead of changing the process
 * environment. It returns the origins to use or throws a platform::Error, while checkTokenURI
 * returns nothing and refuses by throwing.
 */
#include "evidence/store_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/error.h"

namespace quillbank::evidence {
namespace {

StoreSettings settingsWith(std::map<std::string, std::string> environment) {
  // operator[] adds an empty string for a name the map lacks, so an unset variable reads as empty.
  // It also needs a map that is not const, hence the parameter taken by value.
  return storeSettings([&](const char* variable) { return environment[variable]; });
}

TEST(StoreSettingsTest, DefaultsAreTheStoresOwnHosts) {
  StoreSettings settings = settingsWith({});
  EXPECT_EQ(settings.appleProduction, "https://api.storekit.apple.com");
  EXPECT_EQ(settings.appleSandbox, "https://api.storekit-sandbox.apple.com");
  EXPECT_EQ(settings.googlePlay, "https://androidpublisher.googleapis.com");
}

// Each override is an origin checked like every other: HTTPS, or HTTP to a literal loopback IP.
TEST(StoreSettingsTest, OverridesAreValidatedOrigins) {
  struct Case {
    const char* variable;
    std::string value;
    std::string origin;  // empty: refused with a message naming the variable
  };
  std::vector<Case> cases = {
      {kAppleProductionVariable, "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {kAppleSandboxVariable, "https://storekit.test.example", "https://storekit.test.example"},
      {kAppleSandboxVariable, "http://127.0.0.1:8080/apple-storekit/sandbox/",
       "http://127.0.0.1:8080/apple-storekit/sandbox"},
      {kAppleProductionVariable, "https://storekit.test.example/x?y=1", ""},
      {kGooglePlayVariable, "http://[::1]:9000", "http://[::1]:9000"},
      {kAppleProductionVariable, "http://localhost:8080", ""},
      {kAppleSandboxVariable, "http://10.0.0.1", ""},
      {kGooglePlayVariable, "https://play.example/androidpublisher", ""},
      {kGooglePlayVariable, "https://user:pw@play.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      StoreSettings settings = settingsWith({{c.variable, c.value}});
      std::string variable = c.variable;
      std::string got = variable == kAppleProductionVariable ? settings.appleProduction
                        : variable == kAppleSandboxVariable  ? settings.appleSandbox
                                                             : settings.googlePlay;
      // This also catches a bad value that was let through: its expected origin is empty, and the
      // setting read back is not.
      EXPECT_EQ(got, c.origin);
    } catch (const platform::Error& e) {
      // A refusal is right only for cases without an expected origin, so a good value that throws
      // fails here.
      EXPECT_TRUE(c.origin.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.variable), std::string::npos) << e.what();
    }
  }
}

// The assertion is sent to the token_uri, so only Google's endpoint or a local stand-in will do.
TEST(StoreSettingsTest, TheTokenURIIsGooglesOrOnALoopbackIP) {
  struct Case {
    std::string uri;
    bool accepted;
  };
  // The host has to match as a whole: oauth2.googleapis.com.evil.example begins with the right
  // name and is still refused. Plain HTTP is accepted for loopback addresses but not for Google's
  // host, and a query or user information is refused even on loopback.
  std::vector<Case> cases = {
      {"https://oauth2.googleapis.com/token", true},
      {"http://127.0.0.1:4000/token", true},
      {"https://127.0.0.1:4000/token", true},
      {"http://[::1]/token", true},
      {"https://oauth2.googleapis.com.evil.example/token", false},
      {"https://accounts.google.com/o/oauth2/token", false},
      {"http://oauth2.googleapis.com/token", false},
      {"http://localhost/token", false},
      {"http://127.0.0.1/token?x=1", false},
      {"http://user@127.0.0.1/token", false},
      {"ftp://127.0.0.1/token", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    if (c.accepted) {
      EXPECT_NO_THROW(checkTokenURI(c.uri));
    } else {
      EXPECT_THROW(checkTokenURI(c.uri), platform::Error);
    }
  }
}

}  // namespace
}  // namespace quillbank::evidence
