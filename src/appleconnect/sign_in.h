#pragma once
// Signing an Apple Account in: the widget key, the SRP exchange with its proof of work, and the
// outcome (signed in, or waiting for the second factor).
#include <memory>
#include <optional>
#include <string>

#include "appleconnect/session.h"
#include "appleconnect/web_client.h"
#include "platform/context.h"

namespace quillbank::appleconnect {

// This class signs an Apple Account in with its e-mail and password; the password never leaves the
// computer, only an SRP proof that it was known.
class SignIn {
 public:
  explicit SignIn(WebClient& client) : client_(client) {}

  // A signed-in session with its teams loaded; throws TwoFactorRequiredError (with the session) when
  // the account needs its second factor, or any other error.
  std::shared_ptr<Session> login(const platform::Context& ctx, const std::string& email, const std::string& password);

 private:
  struct TwoFactorState {
    std::string sessionID, scnt;
  };
  // The widget key that every sign-in request names.
  std::string authServiceKey(const platform::Context& ctx);
  // The SRP exchange; returns the two-factor state when the service asks for a second factor.
  std::optional<TwoFactorState> exchange(const platform::Context& ctx, const std::string& widgetKey,
                                         const std::string& accountName, const std::string& password);
  // The hashcash stamp the sign-in service asks for, or empty when it asks for none.
  std::string hashcash(const platform::Context& ctx, const std::string& widgetKey);

  WebClient& client_;
};

}  // namespace quillbank::appleconnect
