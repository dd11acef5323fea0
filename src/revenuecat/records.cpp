/*
 * Fills plain records from RevenueCat's JSON objects. Flat records go through tables that pair a
 * JSON key with a member, while those with nested objects or an optional value are read step by
 * step. The page reader in the header picks the overload by item type, and an association reuses
 * the product reader for its nested object. Each reader leaves its output untouched when isRecord
 * returns false.
 */
#include "revenuecat/records.h"

#include "platform/json_fields.h"

namespace quillbank::revenuecat {

using platform::field;
using platform::Json;
using platform::readString;

namespace {

// A member without an entry in its table keeps its default, so a new struct field needs an entry
// as well.
const auto kProjectFields = std::make_tuple(field("id", &Project::id), field("name", &Project::name));

const auto kProductFields = std::make_tuple(
    field("id", &Product::id), field("app_id", &Product::appID), field("store_identifier", &Product::storeID),
    field("display_name", &Product::displayName), field("type", &Product::type), field("state", &Product::state));

const auto kEntitlementFields =
    std::make_tuple(field("id", &Entitlement::id), field("lookup_key", &Entitlement::lookupKey),
                    field("display_name", &Entitlement::displayName), field("state", &Entitlement::state));

const auto kOfferingFields = std::make_tuple(field("id", &Offering::id), field("lookup_key", &Offering::lookupKey),
                                             field("display_name", &Offering::displayName),
                                             field("state", &Offering::state), field("is_current", &Offering::current));

}  // namespace

void decode(const Json& json, Project& out) {
  if (platform::isRecord(json)) platform::readFields(json, out, kProjectFields);
}

void decode(const Json& json, App& out) {
  if (!platform::isRecord(json)) return;
  readString(json, "id", out.id);
  readString(json, "name", out.name);
  readString(json, "type", out.type);
  // emplace() runs even if the bundle ID is missing, so the store object then exists with an empty
  // ID, which identity() treats as present.
  if (auto* store = platform::recordMember(json, "app_store")) {
    readString(*store, "bundle_id", out.appStore.emplace().bundleID);
  }
  if (auto* store = platform::recordMember(json, "mac_app_store")) {
    readString(*store, "bundle_id", out.macAppStore.emplace().bundleID);
  }
  if (auto* store = platform::recordMember(json, "play_store")) {
    readString(*store, "package_name", out.playStore.emplace().packageName);
  }
}

void decode(const Json& json, Product& out) {
  if (platform::isRecord(json)) platform::readFields(json, out, kProductFields);
}

void decode(const Json& json, Entitlement& out) {
  if (platform::isRecord(json)) platform::readFields(json, out, kEntitlementFields);
}

void decode(const Json& json, Offering& out) {
  if (platform::isRecord(json)) platform::readFields(json, out, kOfferingFields);
}

void decode(const Json& json, Package& out) {
  if (!platform::isRecord(json)) return;
  readString(json, "id", out.id);
  readString(json, "lookup_key", out.lookupKey);
  // Tested first so that a missing position stays unset, while a position of 0 is stored as 0.
  if (!platform::member(json, "position")) return;
  long long value = 0;
  platform::readInt(json, "position", value);
  out.position = value;
}

void decode(const Json& json, Association& out) {
  if (!platform::isRecord(json)) return;
  // Without a product object the association keeps an empty product, and its eligibility is still
  // read.
  if (auto* product = platform::recordMember(json, "product")) decode(*product, out.product);
  readString(json, "eligibility_criteria", out.eligibility);
}

// Goes by the type alone and ignores which store objects were read.
std::string App::platform() const {
  if (type == "app_store" || type == "mac_app_store") return "apple";
  if (type == "play_store") return "google";
  return "";
}

// Presence decides, not content: an App Store object with an empty bundle ID returns "" even if a
// Play Store object has a package name.
std::string App::identity() const {
  if (appStore) return appStore->bundleID;
  if (macAppStore) return macAppStore->bundleID;
  if (playStore) return playStore->packageName;
  return "";
}

}  // namespace quillbank::revenuecat
