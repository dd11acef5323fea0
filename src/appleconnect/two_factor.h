#pragma once
// The second factor of an Apple sign-in: a code shown on a trusted device or sent to a trusted phone.
#include <string>

#include "appleconnect/session.h"
#include "appleconnect/web_client.h"
#include "platform/context.h"

namespace quillbank::appleconnect {

// This record tells the user where the verification code goes.
struct Challenge {
  std::string method;       // "trusted_device", or the phone's delivery mode ("sms")
  std::string destination;  // the phone's masked number; empty for a trusted device
  int codeLength = 6;
};

// This class verifies the second factor of a session that SignIn::login left waiting for it.
class TwoFactor {
 public:
  explicit TwoFactor(WebClient& client) : client_(client) {}

  // Reads the account's options and chooses a trusted device, or (with `sms`, or when the account
  // has no trusted device) the trusted phone `phone` (the first when empty), asking Apple to send
  // the code where it has not already done so.
  Challenge prepare(const platform::Context& ctx, Session& session, bool sms, const std::string& phone);
  // Submits the code, asks Apple to trust this sign-in and loads the session's teams.
  void complete(const platform::Context& ctx, Session& session, const std::string& code);

 private:
  WebClient& client_;
};

}  // namespace quillbank::appleconnect
