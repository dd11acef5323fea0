#pragma once
// The signed-in state of one Apple Account and the Apple teams (providers) it may act for.
#include <cstdint>
#include <string>
#include <vector>

namespace quillbank::appleconnect {

class Client;

// This record is an Apple team, called a provider by App Store Connect; its public ID is the issuer
// ID of the keys created for it.
struct Provider {
  int64_t ID = 0;
  std::string PublicID;
  std::string Name;
};

// This record is one Apple Account session: made by Login, grown by two-factor verification and by
// every refresh of the App Store Connect session.
struct Session {
  const Client* client = nullptr;  // the client that made it; other clients refuse it
  std::string ServiceKey;          // the widget key
  std::string AppleIDSessionID;    // of a sign-in that needs the second factor
  std::string SCNT;
  std::string Email;
  appleconnect::Provider Provider;  // the team the session acts for now
  std::vector<appleconnect::Provider> Providers;

  // Set by PrepareTwoFactor for CompleteTwoFactor.
  std::string factorMethod;  // "phone" or "trusteddevice"
  int64_t phoneID = 0;
  std::string phoneMode;
  std::string destination;
};

}  // namespace quillbank::appleconnect
