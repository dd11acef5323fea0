#pragma once
// The client of Apple's Account sign-in service and of the App Store Connect web interface: one
// cookie jar, 30-second requests, redirects never followed, answers bounded to 4 MiB.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "appleconnect/keys.h"
#include "appleconnect/session.h"
#include "appleconnect/two_factor.h"
#include "platform/context.h"
#include "platform/cookie_jar.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/json.h"

namespace quillbank::appleconnect {

// The error Login throws when the account still needs its second factor. It carries the session,
// which must pass PrepareTwoFactor and CompleteTwoFactor before it can be used.
class TwoFactorRequiredError : public platform::Error {
 public:
  explicit TwoFactorRequiredError(std::shared_ptr<Session> pending)
      : Error("two-factor authentication required", platform::ErrorKind::twoFactorRequired),
        session(std::move(pending)) {}
  std::shared_ptr<Session> session;
};

// This class talks to both Apple services for one command; it is not shared between threads.
class Client {
 public:
  // Empty base URLs take the defaults; trailing slashes are removed. Without an HTTP client a new
  // one is made.
  Client(std::unique_ptr<platform::HttpClient> http, std::string authBaseURL, std::string ascBaseURL);

  const std::string& authBaseURL() const { return authBaseURL_; }
  const std::string& ascBaseURL() const { return ascBaseURL_; }

  // Sign-in (hashcash and SRP).
  // A signed-in session; throws TwoFactorRequiredError (with the session) or any other error.
  std::shared_ptr<Session> login(const platform::Context& ctx, const std::string& email, const std::string& password);
  std::string authServiceKey(const platform::Context& ctx);
  // The hashcash stamp the sign-in service asks for, or empty when it asks for none.
  std::string hashcash(const platform::Context& ctx, const std::string& widgetKey);

  // Two-factor verification and the choice of Apple team.
  Challenge prepareTwoFactor(const platform::Context& ctx, Session& session, bool sms, const std::string& phone);
  void completeTwoFactor(const platform::Context& ctx, Session& session, const std::string& code);
  void selectProvider(const platform::Context& ctx, Session& session, int64_t providerID);

  // App lookup and keys.
  bool appExists(const platform::Context& ctx, Session& session, const std::string& bundleID);
  void checkKeyAccess(const platform::Context& ctx, Session& session, const KeyKind& kind);
  Key createInAppPurchaseKey(const platform::Context& ctx, Session& session, const std::string& nickname);
  Key createAppStoreConnectKey(const platform::Context& ctx, Session& session, const std::string& nickname);

  // Refreshes the session's teams and e-mail from App Store Connect.
  void populateSession(const platform::Context& ctx, Session& session);

  // A JSON request to the sign-in service (`path` appended to its base URL) with its headers.
  // `body` and `out` may be null; `out` is left alone for an empty answer.
  void authJSON(const platform::Context& ctx, const std::string& method, const std::string& path,
                const std::string& widgetKey, const std::string& sessionID, const std::string& scnt,
                const platform::Json* body, platform::Json* out);
  // A JSON request to a full URL; `extra` headers are added after the fixed ones.
  void doJSON(const platform::Context& ctx, const std::string& method, const std::string& url,
              const platform::Json* body, platform::Json* out, const platform::Headers& extra = {});

  // Sends one request with the jar's cookies (re-quoted) and stores the cookies of the answer.
  platform::HttpResponse send(const platform::Context& ctx, platform::HttpRequest request);

 private:
  struct TwoFactorState {
    std::string sessionID, scnt;
  };
  // The SRP exchange; returns the two-factor state when the service asks for a second factor.
  std::optional<TwoFactorState> signIn(const platform::Context& ctx, const std::string& widgetKey,
                                       const std::string& accountName, const std::string& password);
  Key createKey(const platform::Context& ctx, Session& session, const KeyKind& kind, const std::string& path,
                const std::string& type, const platform::Json& body);
  void requireOwnSession(const Session& session) const;

  std::unique_ptr<platform::HttpClient> http_;
  platform::CookieJar jar_;
  std::string authBaseURL_;
  std::string ascBaseURL_;
};

// A new client; empty arguments take the defaults (the default client passes none).
std::shared_ptr<Client> makeClient(std::unique_ptr<platform::HttpClient> http = nullptr, std::string authBaseURL = "",
                                   std::string ascBaseURL = "");

// The sign-in headers, replacing earlier values: JSON Accept and Content-Type, X-Requested-With,
// the widget key (even when empty), and the session ID and scnt when they are not empty.
void setAuthHeaders(platform::Headers& headers, const std::string& widgetKey, const std::string& sessionID,
                    const std::string& scnt);

}  // namespace quillbank::appleconnect
