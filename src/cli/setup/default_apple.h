#pragma once
// The Apple client that setup uses: the appleconnect pieces over one web client, with the service
// addresses from the environment.
#include <memory>
#include <string>

#include "appleconnect/keys.h"
#include "appleconnect/sign_in.h"
#include "appleconnect/teams.h"
#include "appleconnect/two_factor.h"
#include "appleconnect/web_client.h"

namespace quillbank::cli {

// This record holds what setup does with an Apple Account: sign-in, two-factor verification, the
// team and the keys, all over one web client and so one cookie jar.
struct AppleServices {
  AppleServices(std::string authBaseURL, std::string ascBaseURL)
      : web(nullptr, std::move(authBaseURL), std::move(ascBaseURL)) {}

  appleconnect::WebClient web;  // declared first: the pieces below keep a reference to it
  appleconnect::SignIn signIn{web};
  appleconnect::TwoFactor twoFactor{web};
  appleconnect::Teams teams{web};
  appleconnect::Keys keys{web};
};

// The Apple services. QUILLBANK_APPLE_AUTH_URL and QUILLBANK_APPLE_ASC_URL, when set, replace the
// sign-in base URL and the App Store Connect origin; an unacceptable value fails with a message
// naming the variable.
std::unique_ptr<AppleServices> defaultApple();

}  // namespace quillbank::cli
