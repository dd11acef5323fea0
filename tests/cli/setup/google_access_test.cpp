// Which sign-in URLs may be handed to the browser, and how the browser program is run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/setup/google_access.h"
#include "google/settings.h"
#include "platform/error.h"

namespace quillbank::cli {
namespace {

std::string openError(const std::string& url, const google::Settings& settings) {
  try {
    openGoogleBrowser(platform::Context(), url, settings);
  } catch (const platform::Error& e) {
    return e.what();
  }
  return "";
}

TEST(GoogleBrowser, OnlyTheAuthorizationEndpointsOriginIsOpened) {
  ::setenv("BROWSER", "true", 1);
  google::Settings real;
  EXPECT_EQ(openError("https://accounts.google.com/o/oauth2/auth?client_id=x", real), "");
  for (const char* url : {"https://accounts.google.com:444/o/oauth2/auth", "http://accounts.google.com/o/oauth2/auth",
                          "https://user@accounts.google.com/o/oauth2/auth", "https://evil.example/o/oauth2/auth",
                          "https://accounts.google.com.evil.example/", "file:///etc/passwd", "not a url"}) {
    EXPECT_EQ(openError(url, real), "invalid Google sign-in URL") << url;
  }
  google::Settings local = google::settingsForOrigin("http://127.0.0.1:4100");
  EXPECT_EQ(openError("http://127.0.0.1:4100/o/oauth2/auth?x=1", local), "");
  EXPECT_EQ(openError("http://127.0.0.1:4101/o/oauth2/auth?x=1", local), "invalid Google sign-in URL");
}

TEST(GoogleBrowser, AFailingOrMissingBrowserIsAnError) {
  google::Settings real;
  ::setenv("BROWSER", "false", 1);
  EXPECT_EQ(openError("https://accounts.google.com/o/oauth2/auth", real), "browser false exited with status 1");
  ::setenv("BROWSER", "/nonexistent/browser", 1);
  EXPECT_NE(openError("https://accounts.google.com/o/oauth2/auth", real).find("start browser"), std::string::npos);
  ::unsetenv("BROWSER");
}

}  // namespace
}  // namespace quillbank::cli
