// Turns the part of a RevenueCat project that belongs to the target app into a portable catalog.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "catalogimport/normalize.h"
#include "catalogimport/text_rules.h"
#include "platform/error.h"
#include "revenuecat/client.h"
#include "revenuecat/export_rules.h"

namespace quillbank::revenuecat {

using catalogimport::Catalog;
using platform::Context;
using platform::fail;

namespace {

using StoreKey = std::pair<std::string, std::string>;  // (platform, store product ID)

// A RevenueCat product as it became a catalog product, with the Google base plan it sells.
struct ResolvedProduct {
  catalogimport::Product product;
  std::string basePlan;
};

// The apps whose products are exported: at most one per platform, keyed by RevenueCat app ID.
struct MatchedApps {
  std::map<std::string, App> byID;
  std::map<std::string, std::string> byPlatform;
};

MatchedApps matchApps(const std::vector<App>& apps, const std::string& appleBundleID,
                      const std::string& googlePackageName, const std::vector<std::string>& selectedApps) {
  std::set<std::string> selected(selectedApps.begin(), selectedApps.end());
  MatchedApps matched;
  for (const App& app : apps) {
    std::string platform = app.platform();
    if (platform.empty()) {
      if (selected.count(app.id)) fail("the selected RevenueCat app uses an unsupported store");
      continue;
    }
    const std::string& target = platform == "google" ? googlePackageName : appleBundleID;
    std::string identity = app.identity();
    if (!selected.empty()) {
      if (!selected.count(app.id)) continue;
    } else if (target.empty() || identity != target) {
      continue;
    }
    if (target.empty() || identity != target) {
      fail("RevenueCat app %s does not match the target %s identity", app.id, platform);
    }
    if (auto earlier = matched.byPlatform.find(platform); earlier != matched.byPlatform.end()) {
      fail("multiple RevenueCat apps match %s (%s and %s); select one with --source-app", platform,
           earlier->second, app.id);
    }
    matched.byID[app.id] = app;
    matched.byPlatform[platform] = app.id;
  }
  if (matched.byID.empty()) fail("no RevenueCat app matches this QuillBank app's bundle/package identity");
  for (const auto& id : selectedApps) {
    if (!matched.byID.count(id)) fail("selected RevenueCat app %s was not found", id);
  }
  return matched;
}

// Packages with a position first, in ascending position; the others after, in RevenueCat's order.
void sortPackages(std::vector<Package>& packages) {
  std::stable_sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) {
    if (a.position && b.position) return *a.position < *b.position;
    return a.position.has_value() && !b.position.has_value();
  });
}

}  // namespace

Catalog Client::exportCatalog(const Context& ctx, const std::string& projectID, const std::string& appleBundleID,
                              const std::string& googlePackageName, const std::vector<std::string>& selectedApps) {
  const std::string project = "/v2/projects/" + platform::pathEscape(projectID);
  MatchedApps matched = matchApps(apps(ctx, projectID), appleBundleID, googlePackageName, selectedApps);

  Catalog catalog;
  catalog.Version = 1;
  catalog.Source = "revenuecat";
  catalog.Notes.push_back(kConfigurationOnlyNote);
  if (matched.byPlatform.count("apple")) catalog.AppleBundleID = appleBundleID;
  if (matched.byPlatform.count("google")) catalog.GooglePackageName = googlePackageName;

  // Products of the matched apps, in ascending app-ID order.
  std::map<std::string, Product> sourceProducts;
  for (const auto& [appID, app] : matched.byID) {
    for (auto& product : list<Product>(ctx, project + "/products?app_id=" + platform::queryEscape(appID))) {
      if (product.appID != appID) fail("RevenueCat returned a product outside the selected source app");
      if (product.id.empty() || product.storeID.empty()) fail("RevenueCat product is missing its ID");
      sourceProducts[product.id] = std::move(product);
    }
  }

  // Active entitlements become access levels; the products that unlock them become grants.
  std::map<std::string, std::vector<std::string>> grants;
  for (const auto& entitlement : list<Entitlement>(ctx, project + "/entitlements")) {
    if (!entitlement.state.empty() && entitlement.state != "active") continue;
    auto products = list<Product>(ctx, project + "/entitlements/" + platform::pathEscape(entitlement.id) + "/products");
    bool belongs = products.empty();
    for (const auto& product : products) {
      if (!matched.byID.count(product.appID)) continue;
      auto source = sourceProducts.find(product.id);
      if (source == sourceProducts.end()) {
        fail("RevenueCat catalog changed while reading entitlement products; retry the export");
      }
      if (product.storeID != source->second.storeID || product.appID != source->second.appID) {
        fail("RevenueCat returned inconsistent product identifiers");
      }
      grants[product.id].push_back(entitlement.lookupKey);
      belongs = true;
    }
    if (belongs) catalog.AccessLevels.push_back({entitlement.lookupKey, entitlement.displayName});
  }

  // Catalog products and mappings, in ascending RevenueCat product-ID order.
  std::map<StoreKey, catalogimport::Product> products;
  std::map<StoreKey, std::vector<std::string>> googleGrants;
  std::map<std::string, ResolvedProduct> resolved;
  for (const auto& [id, source] : sourceProducts) {
    std::string platform = matched.byID.at(source.appID).platform();
    std::string storeID = source.storeID;
    std::string basePlan;
    if (platform == "google" && source.type == "subscription") {
      if (auto colon = storeID.find(':'); colon != std::string::npos) {
        basePlan = storeID.substr(colon + 1);
        storeID.resize(colon);
        if (!catalogimport::validIdentifier(basePlan)) {
          fail("RevenueCat product %s has an invalid Google base plan", id);
        }
      }
    }
    std::vector<std::string> keys = grants[id];
    std::sort(keys.begin(), keys.end());
    StoreKey key{platform, storeID};
    if (platform == "google") {
      auto [earlier, added] = googleGrants.emplace(key, keys);
      if (!added && earlier->second != keys) {
        fail("google base plans for %s grant different entitlements. QuillBank currently maps access by "
             "subscription product; review that policy before importing",
             storeID);
      }
    }
    auto& product = products
                        .try_emplace(key, catalogimport::Product{platform, storeID,
                                                                 source.displayName.empty() ? storeID : source.displayName,
                                                                 catalogProductType(source.type), {}})
                        .first->second;
    if (!basePlan.empty()) product.BasePlanIDs.push_back(basePlan);
    resolved[id] = {product, basePlan};
    for (const auto& lookupKey : keys) {
      catalog.Mappings.push_back({platform, storeID, lookupKey, "store_managed"});
    }
  }
  for (auto& [key, product] : products) catalog.Products.push_back(std::move(product));

  // Active offerings become product sets; each package becomes one catalog package per store.
  for (const auto& offering : list<Offering>(ctx, project + "/offerings")) {
    if (!offering.state.empty() && offering.state != "active") continue;
    auto packages = list<Package>(ctx, project + "/offerings/" + platform::pathEscape(offering.id) + "/packages");
    sortPackages(packages);
    catalogimport::ProductSet set{offering.lookupKey, offering.displayName, {}};
    for (const auto& package : packages) {
      std::map<std::string, const ResolvedProduct*> perPlatform;
      for (const auto& attached : list<Association>(ctx, project + "/packages/" + platform::pathEscape(package.id) + "/products")) {
        auto found = resolved.find(attached.product.id);
        if (found == resolved.end()) continue;  // a product of an app that is not exported
        const Product& source = sourceProducts.at(attached.product.id);
        if (attached.product.storeID != source.storeID || attached.product.appID != source.appID) {
          fail("RevenueCat package products changed during export; retry before importing");
        }
        if (attached.eligibility == "google_sdk_lt_6") {
          catalog.Notes.push_back(kLegacyEligibilityNote);
          continue;
        }
        if (!attached.eligibility.empty() && attached.eligibility != "all" && attached.eligibility != "google_sdk_ge_6") {
          fail("RevenueCat package %s has conditional product eligibility that needs manual review", package.lookupKey);
        }
        const std::string& platform = found->second.product.Platform;
        if (!perPlatform.emplace(platform, &found->second).second) {
          fail("RevenueCat package %s has multiple eligible products for the same store", package.lookupKey);
        }
      }
      for (const char* platform : {"apple", "google"}) {
        auto chosen = perPlatform.find(platform);
        if (chosen == perPlatform.end()) continue;
        std::string identifier = catalogPackageIdentifier(package.lookupKey, platform);
        set.Packages.push_back({identifier, platform, chosen->second->product.ProductID,
                                catalogPackageType(package.lookupKey), static_cast<long long>(set.Packages.size()),
                                chosen->second->basePlan});
        if (catalog.Notes.size() < kPackageNoteLimit) {
          catalog.Notes.push_back(packageNote(package.lookupKey, identifier));
        }
      }
    }
    if (set.Packages.empty()) continue;
    catalog.ProductSets.push_back(std::move(set));
    if (offering.current) catalog.CurrentProductSet = offering.lookupKey;
  }

  auto normalized = catalogimport::normalize(catalog);
  if (!normalized.issues.empty()) fail("RevenueCat catalog needs review: %s", normalized.issues.front().Message);
  return std::move(normalized.catalog);
}

}  // namespace quillbank::revenuecat
