#pragma once
// Where Google's endpoints are and the fixed values and times of sign-in and provisioning.
#include <chrono>
#include <string>
#include <vector>

namespace quillbank::google {

// This record holds the addresses of Google's endpoints and the waits of the operations; tests
// point the addresses at a local fake and shorten the waits.
struct Settings {
  std::string authorizationURL = "https://accounts.google.com/o/oauth2/auth";
  std::string tokenURL = "https://oauth2.googleapis.com/token";
  std::string userinfoURL = "https://openidconnect.googleapis.com/v1/userinfo";
  std::string serviceUsageURL = "https://serviceusage.googleapis.com";
  std::string iamURL = "https://iam.googleapis.com";
  std::string publisherURL = "https://androidpublisher.googleapis.com";
  std::vector<std::string> services = {"iam.googleapis.com", "androidpublisher.googleapis.com"};
  std::string accountDomain = "iam.gserviceaccount.com";
  std::string termsURL = "https://console.developers.google.com/terms";

  std::chrono::milliseconds signInTimeout{300000};
  std::chrono::milliseconds pollInterval{2000};
  int maxPolls = 60;
  std::chrono::milliseconds stripTimeout{20000};
};

// The default settings with the scheme, host and port of every endpoint replaced by `origin`
// (an already validated origin such as "http://127.0.0.1:8080"); the paths are kept. The terms
// page, which is no endpoint, is kept as it is.
Settings settingsForOrigin(const std::string& origin);

// Scheme, host and port of a URL ("https://accounts.google.com"); empty when it does not parse.
std::string originOf(const std::string& url);

}  // namespace quillbank::google
