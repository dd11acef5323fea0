#pragma once
// The two interfaces through which setup reaches the stores. Their default implementations live
// in the appleconnect and google modules; tests put scripted ones in place through the runner's
// factories.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/context.h"

namespace quillbank::appleconnect {
struct Session;
struct Challenge;
struct Key;
}  // namespace quillbank::appleconnect

namespace quillbank::cli {

// What signing in to an Apple Account gives: the session, and whether it still needs the second
// factor (CompleteTwoFactor) before it can be used.
struct AppleLogin {
  std::shared_ptr<appleconnect::Session> session;
  bool twoFactorRequired = false;
};

// This class is everything setup does with a developer's Apple Account. Every operation throws
// platform::Error on failure.
class AppleClient {
 public:
  virtual ~AppleClient() = default;
  virtual bool appExists(const platform::Context& ctx, appleconnect::Session& session, const std::string& bundleID) = 0;
  // `keyKind` is a key kind such as "in_app_purchase".
  virtual void checkKeyAccess(const platform::Context& ctx, appleconnect::Session& session,
                              const std::string& keyKind) = 0;
  virtual void completeTwoFactor(const platform::Context& ctx, appleconnect::Session& session,
                                 const std::string& code) = 0;
  virtual appleconnect::Key createInAppPurchaseKey(const platform::Context& ctx, appleconnect::Session& session,
                                                   const std::string& nickname) = 0;
  virtual AppleLogin login(const platform::Context& ctx, const std::string& email, const std::string& password) = 0;
  virtual appleconnect::Challenge prepareTwoFactor(const platform::Context& ctx, appleconnect::Session& session,
                                                   bool sms, const std::string& phoneNumber) = 0;
  virtual void selectProvider(const platform::Context& ctx, appleconnect::Session& session, int64_t providerID) = 0;
};

// A new service-account key: the key file's JSON bytes and the key's resource name.
struct ServiceAccountKey {
  std::string json;
  std::string name;
};

// This class is everything setup does in Google Cloud and the Play Console. Every operation
// throws platform::Error on failure.
class GoogleClient {
 public:
  virtual ~GoogleClient() = default;
  // Creates or reuses the app's service account; returns its e-mail.
  virtual std::string account(const platform::Context& ctx, const std::string& cloudProject,
                              const std::string& appID) = 0;
  virtual void enable(const platform::Context& ctx, const std::string& cloudProject) = 0;
  virtual void grant(const platform::Context& ctx, const std::string& developerID, const std::string& email,
                     const std::string& packageName, const std::string& quotaProject) = 0;
  virtual ServiceAccountKey key(const platform::Context& ctx, const std::string& cloudProject,
                                const std::string& email) = 0;
};

}  // namespace quillbank::cli
