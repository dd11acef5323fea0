// App lookup, the key-access check and key creation with its one-time download.
#include "appleconnect/keys.h"

#include "appleconnect/client.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "platform/url.h"

namespace quillbank::appleconnect {
namespace {

// One row of the key kinds: where keys of that kind live and what a new one is.
struct KindInfo {
  const char* path;
  const char* type;
};

std::optional<KindInfo> kindInfo(const KeyKind& kind) {
  if (kind == kInAppPurchase) return KindInfo{"/iris/v1/subscriptionKeys", "subscriptionKeys"};
  if (kind == kAppStoreConnect) return KindInfo{"/iris/v1/apiKeys", "apiKeys"};
  return std::nullopt;
}

KindInfo requireKind(const KeyKind& kind) {
  auto info = kindInfo(kind);
  if (!info) platform::fail("unsupported Apple key kind %s", platform::quote(kind));
  return *info;
}

constexpr const char* kAcceptAPI = "application/vnd.api+json, application/json";

platform::Headers irisHeaders(const std::string& origin, const std::string& referer, bool contentType) {
  platform::Headers headers{{"Accept", kAcceptAPI}};
  if (contentType) headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Origin", origin);
  headers.emplace_back("Referer", referer);
  headers.emplace_back("X-CSRF-ITC", "[asc-ui]");
  return headers;
}

std::string integrationsPage(const std::string& origin) { return origin + "/access/integrations/api"; }

}  // namespace

void Client::requireOwnSession(const Session& session) const {
  if (session.client != this) platform::fail("authenticated Apple session is required");
}

bool Client::appExists(const platform::Context& ctx, Session& session, const std::string& bundleID) {
  requireOwnSession(session);
  try {
    std::string query = platform::encodeQuery({{"filter[bundleId]", {bundleID}}, {"limit", {"1"}}});
    platform::Json answer = platform::Json::object();
    doJSON(ctx, "GET", ascBaseURL_ + "/iris/v1/apps?" + query, nullptr, &answer,
           irisHeaders(ascBaseURL_, ascBaseURL_ + "/", true));
    if (!answer.is_object()) throw platform::Error("invalid JSON: the app list is not an object");
    const auto* data = platform::listMember(answer, "data");
    return data && !data->empty();
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("look up App Store Connect app for %s", bundleID), e);
  }
}

void Client::checkKeyAccess(const platform::Context& ctx, Session& session, const KeyKind& kind) {
  requireOwnSession(session);
  KindInfo info = requireKind(kind);
  try {
    doJSON(ctx, "GET", ascBaseURL_ + info.path + "?" + platform::encodeQuery({{"limit", {"1"}}}), nullptr, nullptr,
           irisHeaders(ascBaseURL_, integrationsPage(ascBaseURL_), false));
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("check Apple %s key access", kind), e);
  }
}

Key Client::createInAppPurchaseKey(const platform::Context& ctx, Session& session, const std::string& nickname) {
  requireOwnSession(session);
  KindInfo info = requireKind(kInAppPurchase);
  platform::Json body = {{"data", {{"type", info.type}, {"attributes", {{"nickname", nickname}}}}}};
  return createKey(ctx, session, kInAppPurchase, info.path, info.type, body);
}

Key Client::createAppStoreConnectKey(const platform::Context& ctx, Session& session, const std::string& nickname) {
  requireOwnSession(session);
  KindInfo info = requireKind(kAppStoreConnect);
  platform::Json attributes = {
      {"nickname", nickname}, {"roles", {"APP_MANAGER"}}, {"allAppsVisible", true}, {"keyType", "PUBLIC_API"}};
  platform::Json body = {{"data", {{"type", info.type}, {"attributes", attributes}}}};
  return createKey(ctx, session, kAppStoreConnect, info.path, info.type, body);
}

Key Client::createKey(const platform::Context& ctx, Session& session, const KeyKind& kind, const std::string& path,
                      const std::string& type, const platform::Json& body) {
  requireOwnSession(session);
  if (platform::trimSpace(session.provider.publicID).empty()) {
    platform::fail("the App Store Connect session did not expose an issuer ID");
  }
  platform::Headers headers = irisHeaders(ascBaseURL_, integrationsPage(ascBaseURL_), true);
  std::string keyID;
  bool canDownload = false;
  try {
    platform::Json answer = platform::Json::object();
    doJSON(ctx, "POST", ascBaseURL_ + path, &body, &answer, headers);
    if (!answer.is_object()) throw platform::Error("invalid JSON: the created key is not an object");
    const auto* member = platform::recordMember(answer, "data");
    const platform::Json data = member ? *member : platform::Json::object();
    platform::readString(data, "id", keyID);
    if (data.contains("attributes") && data["attributes"].is_object()) {
      platform::readBool(data["attributes"], "canDownload", canDownload);
    }
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("create Apple %s key", kind), e);
  }
  if (keyID.empty()) platform::fail("the Apple %s key response did not include an ID", kind);
  if (!canDownload) {
    platform::fail("the Apple service created the %s key %s but did not permit its one-time download", kind, keyID);
  }

  platform::Secret value;
  try {
    std::string query = platform::encodeQuery({{"fields[" + type + "]", {"privateKey"}}});
    platform::Json answer = platform::Json::object();
    doJSON(ctx, "GET", ascBaseURL_ + path + "/" + platform::pathEscape(keyID) + "?" + query, nullptr, &answer, headers);
    if (answer.is_object() && answer.contains("data") && answer["data"].is_object() &&
        answer["data"].contains("attributes") && answer["data"]["attributes"].is_object()) {
      platform::Json& attributes = answer["data"]["attributes"];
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
  std::string pem;
  try {
    pem = decodePrivateKey(value.view());
  } catch (const std::exception& e) {
    throw platform::wrap(fmt::sprintf("decode Apple %s key %s", kind, keyID), e);
  }
  return Key{kind, keyID, session.provider.publicID, std::move(pem)};
}

}  // namespace quillbank::appleconnect
