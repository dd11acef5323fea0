#pragma once
// The signed-in state of one Apple Account and the Apple teams (providers) it may act for.
#include <cstdint>
#include <string>
#include <vector>

namespace quillbank::appleconnect {

class WebClient;

// This record is an Apple team, called a provider by App Store Connect; its public ID is the issuer
// ID of the keys created for it.
struct Provider {
  int64_t id = 0;
  std::string publicID;
  std::string name;
};

// This record is one Apple Account session: made by SignIn::login, grown by two-factor verification
// and by every refresh of the App Store Connect session (Teams::populateSession).
struct Session {
  const WebClient* client = nullptr;  // whose cookies hold it; Keys refuses it through another client
  std::string serviceKey;             // the widget key
  std::string appleIDSessionID;       // of a sign-in that needs the second factor
  std::string scnt;
  std::string email;
  appleconnect::Provider provider;  // the team the session acts for now
  std::vector<appleconnect::Provider> providers;

  // Set by TwoFactor::prepare for TwoFactor::complete.
  std::string factorMethod;  // "phone" or "trusteddevice"
  int64_t phoneID = 0;
  std::string phoneMode;
  std::string destination;
};

}  // namespace quillbank::appleconnect
