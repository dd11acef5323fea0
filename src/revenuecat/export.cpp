/*
 * Picks the RevenueCat apps that match the target identity, then reads the project and rewrites it
 * as a normalized catalog. The phases must run in their fixed order, because each one uses maps
 * filled earlier: sourceProducts_ vouches for the products named by entitlements and packages,
 * grants_ supplies the access mappings, and resolved_ supplies what packages refer to. Two reads
 * that disagree about a product end the export with an error, so no partial catalog is returned.
 */
#include "revenuecat/export.h"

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
  // A copy made when this source product was resolved; base plans that later products add to the
  // shared catalog entry do not show up here.
  catalogimport::Product product;
  // Empty for Apple products, for one-time products and for Google subscription IDs without a
  // colon.
  std::string basePlan;
};

// The apps whose products are exported: at most one per platform, keyed by RevenueCat app ID.
struct MatchedApps {
  std::map<std::string, App> byID;
  // Maps a platform to the ID of its matched app, which is also a key of byID.
  std::map<std::string, std::string> byPlatform;
};

// Without a selection, apps with another identity are skipped. With one, only the selected apps
// are considered and a wrong identity is an error. On return at least one app is matched.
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
    // An empty target never matches, otherwise an app with an empty identity would equal a target
    // that was not given.
    if (!selected.empty()) {
      if (!selected.count(app.id)) continue;
    } else if (target.empty() || identity != target) {
      continue;
    }
    // Only a selected app can fail here, since the branch above has already skipped unselected
    // mismatches.
    if (target.empty() || identity != target) {
      fail("RevenueCat app %s does not match the target %s identity", app.id, platform);
    }
    if (auto earlier = matched.byPlatform.find(platform); earlier != matched.byPlatform.end()) {
      fail("multiple RevenueCat apps match %s (%s and %s); select one with --source-app", platform, earlier->second,
           app.id);
    }
    matched.byID[app.id] = app;
    matched.byPlatform[platform] = app.id;
  }
  if (matched.byID.empty()) fail("no RevenueCat app matches this QuillBank app's bundle/package identity");
  // A selected app that was seen has either been stored or has ended the export, so what is left
  // here are IDs absent from the project.
  for (const auto& id : selectedApps) {
    if (!matched.byID.count(id)) fail("selected RevenueCat app %s was not found", id);
  }
  return matched;
}

// Packages with a position first, in ascending position; the others after, in RevenueCat's order.
void sortPackages(std::vector<Package>& packages) {
  // The sort must be stable to keep RevenueCat's order among packages without a position: A(none),
  // B(2), C(none), D(1) becomes D, B, A, C.
  std::stable_sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) {
    if (a.position && b.position) return *a.position < *b.position;
    return a.position.has_value() && !b.position.has_value();
  });
}

// This class runs one export in its phases: products of the matched apps, entitlements and their
// grants, catalog products and mappings, then offerings as product sets.
class CatalogExport {
 public:
  CatalogExport(Client& client, const Context& ctx, const std::string& projectID, MatchedApps matched)
      : client_(client),
        ctx_(ctx),
        project_("/v2/projects/" + platform::pathEscape(projectID)),
        matched_(std::move(matched)) {}

  // Meant for one call per object: the phases append to catalog_ and the maps, and nothing resets
  // them.
  Catalog run(const std::string& appleBundleID, const std::string& googlePackageName) {
    catalog_.version = 1;
    catalog_.source = "revenuecat";
    catalog_.notes.push_back(kConfigurationOnlyNote);
    // An identity is written only if an app matched on that platform, so a target without a
    // matching app leaves its field unset.
    if (matched_.byPlatform.count("apple")) catalog_.appleBundleID = appleBundleID;
    if (matched_.byPlatform.count("google")) catalog_.googlePackageName = googlePackageName;
    readProducts();
    readEntitlements();
    resolveProducts();
    readOfferings();
    auto normalized = catalogimport::normalize(catalog_);
    if (!normalized.issues.empty()) fail("RevenueCat catalog needs review: %s", normalized.issues.front().message);
    return std::move(normalized.catalog);
  }

 private:
  template <typename Item>
  std::vector<Item> list(const std::string& path) {
    return client_.list<Item>(ctx_, project_ + path);
  }

  // Products of the matched apps, in ascending app-ID order.
  void readProducts() {
    for (const auto& [appID, app] : matched_.byID) {
      for (auto& product : list<Product>("/products?app_id=" + platform::queryEscape(appID))) {
        // The query already filters by app, but resolveProducts looks up each product's app with
        // at(), which relies on every stored product belonging to a matched app.
        if (product.appID != appID) fail("RevenueCat returned a product outside the selected source app");
        if (product.id.empty() || product.storeID.empty()) fail("RevenueCat product is missing its ID");
        sourceProducts_[product.id] = std::move(product);
      }
    }
  }

  // Active entitlements become access levels; the products that unlock them become grants.
  void readEntitlements() {
    for (const auto& entitlement : list<Entitlement>("/entitlements")) {
      // An entitlement with no state at all counts as active.
      if (!entitlement.state.empty() && entitlement.state != "active") continue;
      auto products = list<Product>("/entitlements/" + platform::pathEscape(entitlement.id) + "/products");
      // An entitlement without products is kept as an access level. One whose products all belong
      // to apps outside the export is dropped.
      bool belongs = products.empty();
      for (const auto& product : products) {
        if (!matched_.byID.count(product.appID)) continue;
        auto source = sourceProducts_.find(product.id);
        // readProducts has stored the products of every matched app, so one that is missing here
        // means the two reads saw different data.
        if (source == sourceProducts_.end()) {
          fail("RevenueCat catalog changed while reading entitlement products; retry the export");
        }
        if (product.storeID != source->second.storeID || product.appID != source->second.appID) {
          fail("RevenueCat returned inconsistent product identifiers");
        }
        grants_[product.id].push_back(entitlement.lookupKey);
        belongs = true;
      }
      if (belongs) catalog_.accessLevels.push_back({entitlement.lookupKey, entitlement.displayName});
    }
  }

  // Catalog products and mappings, in ascending RevenueCat product-ID order.
  void resolveProducts() {
    // Several source products can share one key, because Google base plans of one subscription
    // differ only after the colon.
    std::map<StoreKey, catalogimport::Product> products;
    std::map<StoreKey, std::vector<std::string>> googleGrants;
    for (const auto& [id, source] : sourceProducts_) {
      std::string platform = matched_.byID.at(source.appID).platform();
      std::string storeID = source.storeID;
      std::string basePlan;
      if (platform == "google" && source.type == "subscription") {
        // "premium:monthly" becomes store ID "premium" and base plan "monthly". The split is at
        // the first colon, so a further colon stays in the base plan for validIdentifier to judge.
        // The base plan has to be copied out before the ID is cut.
        if (auto colon = storeID.find(':'); colon != std::string::npos) {
          basePlan = storeID.substr(colon + 1);
          storeID.resize(colon);
          if (!catalogimport::validIdentifier(basePlan)) {
            fail("RevenueCat product %s has an invalid Google base plan", id);
          }
        }
      }
      std::vector<std::string> keys = grants_[id];
      // Sorted so that the comparison below does not depend on the order in which entitlements
      // were read.
      std::sort(keys.begin(), keys.end());
      StoreKey key{platform, storeID};
      if (platform == "google") {
        // emplace keeps the first key list as the reference for later products with the same store
        // ID. If "premium:monthly" grants pro and "premium:yearly" grants pro and plus, the export
        // fails, because mappings carry no base plan to tell them apart.
        auto [earlier, added] = googleGrants.emplace(key, keys);
        if (!added && earlier->second != keys) {
          fail(
              "google base plans for %s grant different entitlements. QuillBank currently maps access by "
              "subscription product; review that policy before importing",
              storeID);
        }
      }
      std::string displayName = source.displayName.empty() ? storeID : source.displayName;
      auto& product =
          products
              .try_emplace(key,
                           catalogimport::Product{platform, storeID, displayName, catalogProductType(source.type), {}})
              .first->second;
      if (!basePlan.empty()) product.basePlanIDs.push_back(basePlan);
      resolved_[id] = {product, basePlan};
      for (const auto& lookupKey : keys) {
        catalog_.mappings.push_back({platform, storeID, lookupKey, "store_managed"});
      }
    }
    // Products leave in key order, apple before google and then by store ID, while the mappings
    // above follow RevenueCat product IDs.
    for (auto& [key, product] : products) catalog_.products.push_back(std::move(product));
  }

  // Active offerings become product sets; each package becomes one catalog package per store.
  void readOfferings() {
    for (const auto& offering : list<Offering>("/offerings")) {
      if (!offering.state.empty() && offering.state != "active") continue;
      auto packages = list<Package>("/offerings/" + platform::pathEscape(offering.id) + "/packages");
      // Must come before addPackage, which numbers the packages in the order it receives them.
      sortPackages(packages);
      catalogimport::ProductSet set{offering.lookupKey, offering.displayName, {}};
      for (const auto& package : packages) addPackage(package, set);
      // Skipping here also keeps currentProductSet from naming an offering that has no exported
      // packages.
      if (set.packages.empty()) continue;
      catalog_.productSets.push_back(std::move(set));
      if (offering.current) catalog_.currentProductSet = offering.lookupKey;
    }
  }

  void addPackage(const Package& package, catalogimport::ProductSet& set) {
    std::map<std::string, const ResolvedProduct*> perPlatform = eligibleProducts(package);
    // The fixed list puts a package's Apple entry before its Google entry; a store without an
    // eligible product gets none.
    for (const char* platform : {"apple", "google"}) {
      auto chosen = perPlatform.find(platform);
      if (chosen == perPlatform.end()) continue;
      std::string identifier = catalogPackageIdentifier(package.lookupKey, platform);
      // The position is the set's size before this entry is added. A first package sold on both
      // stores takes 0 and 1, and the next package starts at 2.
      set.packages.push_back({identifier, platform, chosen->second->product.productID,
                              catalogPackageType(package.lookupKey), static_cast<long long>(set.packages.size()),
                              chosen->second->basePlan});
      // The limit affects only the notes; the package itself has already been added.
      if (catalog_.notes.size() < kPackageNoteLimit) {
        catalog_.notes.push_back(packageNote(package.lookupKey, identifier));
      }
    }
  }

  // The exported product a package sells on each store, at most one per store.
  std::map<std::string, const ResolvedProduct*> eligibleProducts(const Package& package) {
    // The pointers lead into resolved_, which stays unchanged once resolveProducts has finished.
    std::map<std::string, const ResolvedProduct*> perPlatform;
    for (const auto& attached : list<Association>("/packages/" + platform::pathEscape(package.id) + "/products")) {
      auto found = resolved_.find(attached.product.id);
      if (found == resolved_.end()) continue;  // a product of an app that is not exported
      // at() finds the product because resolved_ was filled from the entries of sourceProducts_.
      const Product& source = sourceProducts_.at(attached.product.id);
      if (attached.product.storeID != source.storeID || attached.product.appID != source.appID) {
        fail("RevenueCat package products changed during export; retry before importing");
      }
      // Skipped before the one-per-store test, so a legacy variant can stand beside the modern
      // product for the same store.
      if (attached.eligibility == "google_sdk_lt_6") {
        catalog_.notes.push_back(kLegacyEligibilityNote);
        continue;
      }
      // Any other condition is refused, since a catalog package has no field to carry it.
      if (!attached.eligibility.empty() && attached.eligibility != "all" && attached.eligibility != "google_sdk_ge_6") {
        fail("RevenueCat package %s has conditional product eligibility that needs manual review", package.lookupKey);
      }
      const std::string& platform = found->second.product.platform;
      if (!perPlatform.emplace(platform, &found->second).second) {
        fail("RevenueCat package %s has multiple eligible products for the same store", package.lookupKey);
      }
    }
    return perPlatform;
  }

  // The client and the context are held by reference and must outlive the export.
  Client& client_;
  const Context& ctx_;
  const std::string project_;
  const MatchedApps matched_;
  Catalog catalog_;
  std::map<std::string, Product> sourceProducts_;
  // Entitlement lookup keys by RevenueCat product ID; a product that unlocks nothing gets an empty
  // list when it is resolved.
  std::map<std::string, std::vector<std::string>> grants_;
  std::map<std::string, ResolvedProduct> resolved_;
};

}  // namespace

Catalog exportCatalog(Client& client, const Context& ctx, const std::string& projectID,
                      const std::string& appleBundleID, const std::string& googlePackageName,
                      const std::vector<std::string>& selectedApps) {
  // Apps are matched before any other list is requested, so a wrong identity or selection fails
  // early.
  MatchedApps matched = matchApps(client.apps(ctx, projectID), appleBundleID, googlePackageName, selectedApps);
  return CatalogExport(client, ctx, projectID, std::move(matched)).run(appleBundleID, googlePackageName);
}

}  // namespace quillbank::revenuecat
