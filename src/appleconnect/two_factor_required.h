#pragma once
// The outcome of a sign-in that still needs the account's second factor.
#include <memory>
#include <utility>

#include "appleconnect/session.h"
#include "platform/error.h"

namespace quillbank::appleconnect {

// This class is the error SignIn::login throws when the account still needs its second factor. It
// carries the session, which must pass TwoFactor::prepare and TwoFactor::complete before it can be
// used.
class TwoFactorRequiredError : public platform::Error {
 public:
  explicit TwoFactorRequiredError(std::shared_ptr<Session> pending)
      : Error("two-factor authentication required", platform::ErrorKind::twoFactorRequired),
        session(std::move(pending)) {}
  std::shared_ptr<Session> session;
};

}  // namespace quillbank::appleconnect
