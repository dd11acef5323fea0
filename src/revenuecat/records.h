#pragma once
// Records read from RevenueCat's V2 API. Unknown keys are ignored and a missing or null key leaves
// the empty value; a value of the wrong type makes the whole answer invalid.
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace quillbank::revenuecat {

struct Project {
  std::string id;
  std::string name;
};

struct AppStoreApp {
  std::string bundleID;
};

struct PlayStoreApp {
  std::string packageName;
};

struct App {
  std::string id;
  std::string name;
  std::string type;  // the app's store, as RevenueCat names it
  std::optional<AppStoreApp> appStore;
  std::optional<AppStoreApp> macAppStore;
  std::optional<PlayStoreApp> playStore;

  // "apple" for App Store and Mac App Store apps, "google" for Play Store apps, else empty (a store
  // QuillBank does not support).
  std::string platform() const;
  // The bundle ID or package name of the first store object present, whatever the type says.
  std::string identity() const;
};

struct Product {
  std::string id;
  std::string appID;
  std::string storeID;  // for a Google subscription possibly "subscription:base-plan"
  std::string displayName;
  std::string type;
  std::string state;
};

struct Entitlement {
  std::string id;
  std::string lookupKey;
  std::string displayName;
  std::string state;
};

struct Offering {
  std::string id;
  std::string lookupKey;
  std::string displayName;
  std::string state;
  bool current = false;
};

// A package of an offering; an absent position is not the same as position 0.
struct Package {
  std::string id;
  std::string lookupKey;
  std::optional<long long> position;
};

// A product attached to a package.
struct Association {
  Product product;
  std::string eligibility;
};

// One page of a RevenueCat list.
template <typename Item>
struct Page {
  std::vector<Item> items;
  std::string next;  // "next_page"; empty on the last page
};

// Readers of one item; throw platform::Error on a value of the wrong type.
void decode(const platform::Json& json, Project& out);
void decode(const platform::Json& json, App& out);
void decode(const platform::Json& json, Product& out);
void decode(const platform::Json& json, Entitlement& out);
void decode(const platform::Json& json, Offering& out);
void decode(const platform::Json& json, Package& out);
void decode(const platform::Json& json, Association& out);

// Throws unless `json` is an object or null (a null record stays empty).
template <typename Item>
void decode(const platform::Json& json, Page<Item>& out) {
  if (!platform::isRecord(json)) return;
  platform::readString(json, "next_page", out.next);
  platform::readRecords(json, "items", out.items,
                        [](const platform::Json& item, Item& record) { decode(item, record); });
}

}  // namespace quillbank::revenuecat
