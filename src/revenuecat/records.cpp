#include "revenuecat/records.h"

#include "platform/error.h"

namespace quillbank::revenuecat {

using platform::Json;
using platform::readBool;
using platform::readString;

void requireObject(const Json& json) {
  if (!json.is_null() && !json.is_object()) throw platform::Error("invalid JSON: expected an object");
}

namespace {

// A nested object that may be absent: null or missing leaves it absent.
const Json* optionalObject(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  requireObject(*it);
  return &*it;
}

}  // namespace

void decode(const Json& json, Project& out) {
  requireObject(json);
  if (json.is_null()) return;
  readString(json, "id", out.id);
  readString(json, "name", out.name);
}

void decode(const Json& json, App& out) {
  requireObject(json);
  if (json.is_null()) return;
  readString(json, "id", out.id);
  readString(json, "name", out.name);
  readString(json, "type", out.type);
  if (auto* store = optionalObject(json, "app_store")) {
    readString(*store, "bundle_id", out.appStore.emplace().bundleID);
  }
  if (auto* store = optionalObject(json, "mac_app_store")) {
    readString(*store, "bundle_id", out.macAppStore.emplace().bundleID);
  }
  if (auto* store = optionalObject(json, "play_store")) {
    readString(*store, "package_name", out.playStore.emplace().packageName);
  }
}

void decode(const Json& json, Product& out) {
  requireObject(json);
  if (json.is_null()) return;
  readString(json, "id", out.id);
  readString(json, "app_id", out.appID);
  readString(json, "store_identifier", out.storeID);
  readString(json, "display_name", out.displayName);
  readString(json, "type", out.type);
  readString(json, "state", out.state);
}

void decode(const Json& json, Entitlement& out) {
  requireObject(json);
  if (json.is_null()) return;
  readString(json, "id", out.id);
  readString(json, "lookup_key", out.lookupKey);
  readString(json, "display_name", out.displayName);
  readString(json, "state", out.state);
}

void decode(const Json& json, Offering& out) {
  requireObject(json);
  if (json.is_null()) return;
  readString(json, "id", out.id);
  readString(json, "lookup_key", out.lookupKey);
  readString(json, "display_name", out.displayName);
  readString(json, "state", out.state);
  readBool(json, "is_current", out.current);
}

void decode(const Json& json, Package& out) {
  requireObject(json);
  if (json.is_null()) return;
  readString(json, "id", out.id);
  readString(json, "lookup_key", out.lookupKey);
  auto position = json.find("position");
  if (position == json.end() || position->is_null()) return;
  long long value = 0;
  platform::readInt(json, "position", value);
  out.position = value;
}

void decode(const Json& json, Association& out) {
  requireObject(json);
  if (json.is_null()) return;
  if (auto* product = optionalObject(json, "product")) decode(*product, out.product);
  readString(json, "eligibility_criteria", out.eligibility);
}

std::string App::platform() const {
  if (type == "app_store" || type == "mac_app_store") return "apple";
  if (type == "play_store") return "google";
  return "";
}

std::string App::identity() const {
  if (appStore) return appStore->bundleID;
  if (macAppStore) return macAppStore->bundleID;
  if (playStore) return playStore->packageName;
  return "";
}

}  // namespace quillbank::revenuecat
