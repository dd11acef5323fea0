#pragma once
// App Store Connect keys: their kinds, the created key, and the requests that make one.
#include <string>

#include "appleconnect/session.h"
#include "appleconnect/web_client.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/secret.h"

namespace quillbank::appleconnect {

// What a key is for: "in_app_purchase" or "app_store_connect".
using KeyKind = std::string;
inline constexpr const char* kInAppPurchase = "in_app_purchase";
inline constexpr const char* kAppStoreConnect = "app_store_connect";

// This record is a key of an Apple team. `privateKey` is PEM text and a secret: it is never
// written to JSON or shown.
struct Key {
  KeyKind kind;
  std::string id;
  std::string issuerID;
  std::string privateKey;
};

// This class finds the app a key is for and creates keys in the session's team. Every operation
// refuses a session that another client signed in.
class Keys {
 public:
  explicit Keys(WebClient& client) : client_(client) {}

  // Whether the team has an app with exactly this bundle ID.
  bool appExists(const platform::Context& ctx, Session& session, const std::string& bundleID);
  // Fails when the account may not list keys of this kind (the kinds above; others are refused
  // before any request).
  void checkKeyAccess(const platform::Context& ctx, Session& session, const KeyKind& kind);
  // Creates an In-App Purchase key and downloads its private key, which Apple permits only once.
  Key createInAppPurchaseKey(const platform::Context& ctx, Session& session, const std::string& nickname);

 private:
  void requireOwnSession(const Session& session) const;
  Key createKey(const platform::Context& ctx, Session& session, const KeyKind& kind, const platform::Json& attributes);
  // The new key's ID; fails unless Apple permits its download.
  std::string postKey(const platform::Context& ctx, const KeyKind& kind, const platform::Json& attributes);
  platform::Secret downloadKey(const platform::Context& ctx, const KeyKind& kind, const std::string& keyID);

  WebClient& client_;
};

}  // namespace quillbank::appleconnect
