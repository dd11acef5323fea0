/*
 * Looks up apps and creates keys through the web client, using a session that this client signed
 * in. Creating a key is a fixed sequence: the issuer ID is checked, the key is posted, its private
 * key is downloaded and then decoded to PEM. The path and type of the key kind drive each of the
 * key requests. Failures inside a request are wrapped with the operation and the app or kind
 * concerned, while refusals made before it are thrown as they are.
 */
#include "appleconnect/keys.h"

#include <optional>

#include "appleconnect/key_decoding.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/url.h"

namespace quillbank::appleconnect {
namespace {

// One row of the key kinds: where keys of that kind live and what a new one is.
struct KindInfo {
  const char* path;
  // Used twice: as the type of the posted record and inside the `fields[...]` parameter of the
  // download.
  const char* type;
};

std::optional<KindInfo> kindInfo(const KeyKind& kind) {
  if (kind == kInAppPurchase) return KindInfo{"/iris/v1/subscriptionKeys", "subscriptionKeys"};
  if (kind == kAppStoreConnect) return KindInfo{"/iris/v1/apiKeys", "apiKeys"};
  // An unknown kind gives no row, which requireKind turns into an error before a URL is built.
  return std::nullopt;
}

KindInfo requireKind(const KeyKind& kind) {
  auto info = kindInfo(kind);
  if (!info) platform::fail("unsupported Apple key kind %s", platform::quote(kind));
  return *info;
}

constexpr const char* kAcceptAPI = "application/vnd.api+json, application/json";

// The origin and referer are those of the web interface's own pages. `contentType` is also true
// for some GET requests here, so it does not depend on there being a body.
platform::Headers irisHeaders(const std::string& origin, const std::string& referer, bool contentType) {
  platform::Headers headers{{"Accept", kAcceptAPI}};
  if (contentType) headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Origin", origin);
  headers.emplace_back("Referer", referer);
  headers.emplace_back("X-CSRF-ITC", "[asc-ui]");
  return headers;
}

std::string integrationsPage(const std::string& origin) { return origin + "/access/integrations/api"; }

// Apple's bundle-ID filter also matches longer IDs (an app's extensions, such as its watch app),
// so enough entries are asked for to hold the app's own, and only an exact match counts.
constexpr const char* kAppLookupLimit = "200";

bool listsBundleID(const platform::Json& answer, const std::string& bundleID) {
  const auto* data = platform::listMember(answer, "data");
  if (!data) return false;
  for (const auto& entry : *data) {
    // Entries that are not records are skipped, so one odd entry does not hide a match further on.
    if (!platform::isRecord(entry)) continue;
    // Declared inside the loop so that an entry without a bundle ID cannot inherit the one before
    // it. A search for com.example.app that also returns com.example.app.watch matches only on the
    // first.
    std::string listed;
    if (const auto* attributes = platform::recordMember(entry, "attributes")) {
      platform::readString(*attributes, "bundleId", listed);
    }
    if (listed == bundleID) return true;
  }
  return false;
}

}  // namespace

void Keys::requireOwnSession(const Session& session) const {
  // Compares addresses, so a session from a second client with the same settings is refused, as is
  // one with no client set.
  if (session.client != &client_) platform::fail("authenticated Apple session is required");
}

bool Keys::appExists(const platform::Context& ctx, Session& session, const std::string& bundleID) {
  requireOwnSession(session);
  const std::string& origin = client_.ascBaseURL();
  try {
    std::string query = platform::encodeQuery({{"filter[bundleId]", {bundleID}}, {"limit", {kAppLookupLimit}}});
    // Starts as an object so that an answer which fills in nothing passes the check below and
    // reads as "no such app".
    platform::Json answer = platform::Json::object();
    client_.doJSON(ctx, "GET", origin + "/iris/v1/apps?" + query, nullptr, &answer,
                   irisHeaders(origin, origin + "/", true));
    if (!answer.is_object()) throw platform::Error("invalid JSON: the app list is not an object");
    return listsBundleID(answer, bundleID);
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("look up App Store Connect app for %s", bundleID), e);
  }
}

void Keys::checkKeyAccess(const platform::Context& ctx, Session& session, const KeyKind& kind) {
  requireOwnSession(session);
  KindInfo info = requireKind(kind);
  const std::string& origin = client_.ascBaseURL();
  try {
    // Only success or failure matters, so the answer is dropped and one entry is asked for.
    client_.doJSON(ctx, "GET", origin + info.path + "?" + platform::encodeQuery({{"limit", {"1"}}}), nullptr, nullptr,
                   irisHeaders(origin, integrationsPage(origin), false));
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("check Apple %s key access", kind), e);
  }
}

Key Keys::createInAppPurchaseKey(const platform::Context& ctx, Session& session, const std::string& nickname) {
  return createKey(ctx, session, kInAppPurchase, {{"nickname", nickname}});
}

Key Keys::createKey(const platform::Context& ctx, Session& session, const KeyKind& kind,
                    const platform::Json& attributes) {
  requireOwnSession(session);
  // Checked before the post, so a session without an issuer ID fails while no key has been created
  // yet. Trimming serves this test only; the returned key carries the ID as the session has it.
  if (platform::trimSpace(session.provider.publicID).empty()) {
    platform::fail("the App Store Connect session did not expose an issuer ID");
  }
  std::string keyID = postKey(ctx, kind, attributes);
  // From here on the key exists in the team, so a failed download or decoding does not undo it.
  // The errors name the key ID so that it can be found there.
  platform::Secret value = downloadKey(ctx, kind, keyID);
  std::string pem;
  try {
    pem = decodePrivateKey(value.view());
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("decode Apple %s key %s", kind, keyID), e);
  }
  return Key{kind, keyID, session.provider.publicID, std::move(pem)};
}

std::string Keys::postKey(const platform::Context& ctx, const KeyKind& kind, const platform::Json& attributes) {
  KindInfo info = requireKind(kind);
  const std::string& origin = client_.ascBaseURL();
  platform::Json body = {{"data", {{"type", info.type}, {"attributes", attributes}}}};
  std::string keyID;
  // Permission must be stated: a missing flag stays false and is treated as a refusal.
  bool canDownload = false;
  try {
    platform::Json answer = platform::Json::object();
    client_.doJSON(ctx, "POST", origin + info.path, &body, &answer,
                   irisHeaders(origin, integrationsPage(origin), true));
    if (!answer.is_object()) throw platform::Error("invalid JSON: the created key is not an object");
    const auto* member = platform::recordMember(answer, "data");
    // A missing record becomes an empty object, so the ID stays empty and is reported by the check
    // after the try block.
    const platform::Json data = member ? *member : platform::Json::object();
    platform::readString(data, "id", keyID);
    if (data.contains("attributes") && data["attributes"].is_object()) {
      platform::readBool(data["attributes"], "canDownload", canDownload);
    }
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("create Apple %s key", kind), e);
  }
  // The ID is checked first because the next message names the key by it.
  if (keyID.empty()) platform::fail("the Apple %s key response did not include an ID", kind);
  if (!canDownload) {
    platform::fail("the Apple service created the %s key %s but did not permit its one-time download", kind, keyID);
  }
  return keyID;
}

platform::Secret Keys::downloadKey(const platform::Context& ctx, const KeyKind& kind, const std::string& keyID) {
  KindInfo info = requireKind(kind);
  const std::string& origin = client_.ascBaseURL();
  platform::Secret value;
  try {
    // For an In-App Purchase key this asks for fields[subscriptionKeys]=privateKey, before
    // encoding.
    std::string query = platform::encodeQuery({{"fields[" + std::string(info.type) + "]", {"privateKey"}}});
    platform::Json answer = platform::Json::object();
    // The ID comes from Apple's answer, so it is escaped to stay a single path segment.
    client_.doJSON(ctx, "GET", origin + info.path + "/" + platform::pathEscape(keyID) + "?" + query, nullptr, &answer,
                   irisHeaders(origin, integrationsPage(origin), true));
    // An object without these members is not an error here: the value stays empty and
    // decodePrivateKey rejects it in createKey.
    if (answer.is_object() && answer.contains("data") && answer["data"].is_object() &&
        answer["data"].contains("attributes") && answer["data"]["attributes"].is_object()) {
      platform::Json& attributes = answer["data"]["attributes"];
      // Read straight into the secret's own storage, so no plain string holds the key in between.
      // The copy inside the parsed answer is wiped next.
      platform::readString(attributes, "privateKey", value.mutableText());
      if (attributes.contains("privateKey") && attributes["privateKey"].is_string()) {
        platform::wipe(attributes["privateKey"].get_ref<std::string&>());
      }
    } else if (!answer.is_object()) {
      throw platform::Error("invalid JSON: the downloaded key is not an object");
    }
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("download Apple %s key %s", kind, keyID), e);
  }
  return value;
}

}  // namespace quillbank::appleconnect
