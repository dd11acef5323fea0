// Google's endpoints, all moved together to one origin for tests.
#include "google/settings.h"

#include <gtest/gtest.h>

namespace quillbank::google {
namespace {

TEST(Settings, OneOriginReplacesEveryEndpointAndKeepsPaths) {
  Settings s = settingsForOrigin("http://127.0.0.1:4100");
  EXPECT_EQ(s.authorizationURL, "http://127.0.0.1:4100/o/oauth2/auth");
  EXPECT_EQ(s.tokenURL, "http://127.0.0.1:4100/token");
  EXPECT_EQ(s.userinfoURL, "http://127.0.0.1:4100/v1/userinfo");
  EXPECT_EQ(s.iamURL, "http://127.0.0.1:4100");
  EXPECT_EQ(Settings().tokenURL, "https://oauth2.googleapis.com/token");
}

TEST(Settings, TermsPageIsAlwaysGooglesConsole) {
  // A page for a person to open, not an endpoint: no override of the APIs moves it.
  EXPECT_EQ(settingsForOrigin("http://127.0.0.1:4100").termsURL, "https://console.developers.google.com/terms");
  EXPECT_EQ(Settings().termsURL, "https://console.developers.google.com/terms");
}

}  // namespace
}  // namespace quillbank::google
