#include "catalogimport/normalize.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "catalogimport/text_rules.h"
#include "platform/text.h"

namespace quillbank::catalogimport {

namespace {

bool validPlatform(const std::string& p) { return p == "apple" || p == "google"; }

bool validSource(const std::string& s) {
  return s == "csv" || s == "manual" || s == "revenuecat" || s == "apple_store" || s == "google_play";
}

bool validProductType(const std::string& t) {
  return t == "subscription" || t == "one_time_product" || t == "unknown";
}

bool validGrantMode(const std::string& g) { return g == "store_managed" || g == "lifetime"; }

bool validPackageType(const std::string& t) {
  return t == "weekly" || t == "monthly" || t == "two_month" || t == "three_month" || t == "six_month" ||
         t == "annual" || t == "lifetime" || t == "custom";
}

// Set identifiers are ASCII once validated, so ASCII lower-casing is their exact lower-case form.
std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

using ProductKey = std::pair<std::string, std::string>;  // (platform, product ID)

// This class holds the working state of one normalize() run: the issues and the entry tables.
class Normalizer {
 public:
  NormalizeResult run(const Catalog& input) {
    checkHeader(input);
    long long inputEntries = countEntries(input);
    if (inputEntries > kMaxInputEntries) {
      return {input, {{"limit", "Split the catalog into files with at most 2,000 total catalog entries."}}};
    }
    if (inputEntries == 0) {
      add("empty", "The catalog has no products, access levels, mappings, or packages.");
    }
    for (const Product& p : input.Products) addProduct(p);
    for (const AccessLevel& a : input.AccessLevels) addAccessLevel(a);
    for (const Mapping& m : input.Mappings) addMapping(m);
    for (const ProductSet& s : input.ProductSets) addProductSet(s);
    checkCurrentSet(input.CurrentProductSet);

    NormalizeResult result;
    Catalog& out = result.catalog;
    out.Version = input.Version;
    out.Source = input.Source;
    out.AppleBundleID = input.AppleBundleID;
    out.GooglePackageName = input.GooglePackageName;
    out.CurrentProductSet = input.CurrentProductSet;
    // The tables are ordered maps, so their keys already give the canonical byte order.
    out.Products.reserve(products_.size());
    for (auto& [key, p] : products_) out.Products.push_back(std::move(p));
    out.AccessLevels.reserve(accessLevels_.size());
    for (auto& [key, a] : accessLevels_) out.AccessLevels.push_back(std::move(a));
    out.Mappings.reserve(mappings_.size());
    for (auto& [key, m] : mappings_) out.Mappings.push_back(std::move(m));
    out.ProductSets.reserve(sets_.size());
    for (auto& [key, s] : sets_) out.ProductSets.push_back(std::move(s));

    if (countEntries(out) > kMaxEntries) {
      add("limit", "The normalized catalog exceeds 2,000 total entries. Split it into smaller files.");
    }
    size_t keptNotes = std::min(input.Notes.size(), kMaxNotes);
    out.Notes.assign(input.Notes.begin(), input.Notes.begin() + static_cast<long>(keptNotes));
    for (const std::string& note : out.Notes) {
      if (!validText(note, kMaxTextBytes)) add("note", "Import notes must be plain text up to 512 bytes.");
    }
    result.issues = std::move(issues_);
    return result;
  }

 private:
  void add(const char* code, std::string message) {
    if (issues_.size() >= kMaxIssues) return;
    issues_.push_back({code, std::move(message), 0});
  }

  void checkHeader(const Catalog& c) {
    if (c.Version != 1) add("version", "Catalog version must be 1.");
    if (!validSource(c.Source)) {
      add("source", "Source must be csv, revenuecat, apple_store, google_play, or manual.");
    }
    if (!c.AppleBundleID.empty() && !validText(c.AppleBundleID, kMaxTextBytes)) {
      add("identity", "Invalid source Apple bundle ID.");
    }
    if (!c.GooglePackageName.empty() && !validText(c.GooglePackageName, kMaxTextBytes)) {
      add("identity", "Invalid source Google package name.");
    }
  }

  void addProduct(Product p) {
    if (p.DisplayName.empty()) p.DisplayName = p.ProductID;
    if (p.ProductType.empty()) p.ProductType = "unknown";
    if (!validPlatform(p.Platform) || !validText(p.ProductID, kMaxTextBytes) ||
        !validText(p.DisplayName, kMaxTextBytes)) {
      add("product", "Each product needs apple/google, an exact store product ID, and a valid name.");
      return;
    }
    if (!validProductType(p.ProductType)) {
      add("product_type", "Product type must be subscription, one_time_product, or unknown.");
    }
    if (p.BasePlanIDs.size() > kMaxBasePlans) {
      add("base_plans", "A product cannot contain more than 100 base plan IDs.");
    }
    for (const std::string& id : p.BasePlanIDs) {
      if (p.Platform != "google" || !validIdentifier(id)) {
        add("base_plans", "Base plan IDs are valid only for Google products and must be 1–128 bytes.");
      }
    }
    std::sort(p.BasePlanIDs.begin(), p.BasePlanIDs.end());
    p.BasePlanIDs.erase(std::unique(p.BasePlanIDs.begin(), p.BasePlanIDs.end()), p.BasePlanIDs.end());

    ProductKey key{p.Platform, p.ProductID};
    auto it = products_.find(key);
    if (it == products_.end()) {
      products_.emplace(std::move(key), std::move(p));
      return;
    }
    if (!(it->second == p)) add("duplicate_product", "Conflicting definitions for " + p.ProductID + ".");
    it->second = std::move(p);
  }

  void addAccessLevel(AccessLevel a) {
    if (a.DisplayName.empty()) a.DisplayName = a.LookupKey;
    if (!validIdentifier(a.LookupKey) || !validText(a.DisplayName, kMaxTextBytes)) {
      add("access_level",
          "Access keys must be 1–128 letters, digits, dots, dashes, or underscores; names must be valid text.");
      return;
    }
    auto it = accessLevels_.find(a.LookupKey);
    if (it == accessLevels_.end()) {
      accessLevels_.emplace(a.LookupKey, std::move(a));
      return;
    }
    if (it->second.DisplayName != a.DisplayName) {
      add("duplicate_access", "Conflicting names for access level " + a.LookupKey + ".");
    }
    it->second = std::move(a);
  }

  void addMapping(Mapping m) {
    if (m.GrantMode.empty()) m.GrantMode = "store_managed";
    if (!validPlatform(m.Platform) || !validText(m.ProductID, kMaxTextBytes) ||
        !validIdentifier(m.AccessLevelKey) || !validGrantMode(m.GrantMode)) {
      add("mapping", "A mapping needs a valid store, product ID, access key, and store_managed/lifetime grant mode.");
      return;
    }
    ensureProduct(m.Platform, m.ProductID);
    std::tuple<std::string, std::string, std::string> key{m.Platform, m.ProductID, m.AccessLevelKey};
    auto it = mappings_.find(key);
    if (it == mappings_.end()) {
      mappings_.emplace(std::move(key), std::move(m));
      return;
    }
    if (it->second.GrantMode != m.GrantMode) {
      add("duplicate_mapping", "Conflicting grant modes for " + m.ProductID + " → " + m.AccessLevelKey + ".");
    }
    it->second = std::move(m);
  }

  // A product named only by a mapping or a package joins the catalog with default fields.
  void ensureProduct(const std::string& platform, const std::string& productID) {
    ProductKey key{platform, productID};
    if (products_.count(key)) return;
    products_.emplace(std::move(key), Product{platform, productID, productID, "unknown", {}});
  }

  void addProductSet(const ProductSet& input) {
    ProductSet set{input.Identifier, input.DisplayName, {}};
    if (set.DisplayName.empty()) set.DisplayName = set.Identifier;
    if (!validIdentifier(set.Identifier) || !validText(set.DisplayName, kMaxSetNameBytes)) {
      add("product_set", "Product-set identifiers and names must fit the supported catalog format.");
      return;
    }
    std::map<std::string, const Package*> byIdentifier;
    std::map<long long, std::string> byPosition;
    set.Packages.reserve(input.Packages.size());
    for (Package pkg : input.Packages) {
      if (pkg.PackageType.empty()) pkg.PackageType = "custom";
      if (!validIdentifier(pkg.Identifier) || !validPlatform(pkg.Platform) ||
          !validText(pkg.ProductID, kMaxTextBytes) || !validPackageType(pkg.PackageType) || pkg.Position < 0 ||
          pkg.Position > kMaxPosition) {
        add("package", "Invalid package in " + set.Identifier +
                           ". Check its ID, store, product, type, and 0–1000 position.");
        continue;
      }
      if (!pkg.BasePlanID.empty() && (pkg.Platform != "google" || !validIdentifier(pkg.BasePlanID))) {
        add("base_plan", "A package base plan belongs to Google and must be 1–128 bytes.");
      }
      auto same = byIdentifier.find(pkg.Identifier);
      if (same != byIdentifier.end()) {
        if (!(*same->second == pkg)) {
          add("duplicate_package", "Conflicting package " + set.Identifier + " / " + pkg.Identifier + ".");
        }
        continue;
      }
      auto taken = byPosition.find(pkg.Position);
      if (taken != byPosition.end()) {
        add("position", "Two packages use the same position in " + set.Identifier + ".");
        taken->second = pkg.Identifier;
      } else {
        byPosition.emplace(pkg.Position, pkg.Identifier);
      }
      ensureProduct(pkg.Platform, pkg.ProductID);
      set.Packages.push_back(std::move(pkg));
      // Index after the move into the kept list; `reserve` above keeps the element in place.
      byIdentifier.emplace(set.Packages.back().Identifier, &set.Packages.back());
    }
    // Stable, so packages sharing a position (already reported) keep their input order.
    std::stable_sort(set.Packages.begin(), set.Packages.end(),
                     [](const Package& a, const Package& b) { return a.Position < b.Position; });

    std::string key = asciiLower(set.Identifier);
    auto it = sets_.find(key);
    if (it == sets_.end()) {
      sets_.emplace(std::move(key), std::move(set));
    } else if (!(it->second == set)) {
      add("duplicate_set",
          "Conflicting product set " + set.Identifier + " (set identifiers are case-insensitive).");
    }
  }

  void checkCurrentSet(const std::string& current) {
    if (current.empty()) return;
    if (!sets_.count(platform::toLower(current))) {
      add("current_set", "The requested current product set must be included in the catalog.");
    }
  }

  std::vector<Issue> issues_;
  std::map<ProductKey, Product> products_;
  std::map<std::string, AccessLevel> accessLevels_;
  std::map<std::tuple<std::string, std::string, std::string>, Mapping> mappings_;
  std::map<std::string, ProductSet> sets_;  // keyed by the lower-case identifier
};

}  // namespace

long long countEntries(const Catalog& c) {
  long long n = static_cast<long long>(c.Products.size() + c.AccessLevels.size() + c.Mappings.size() +
                                       c.ProductSets.size());
  for (const ProductSet& s : c.ProductSets) n += static_cast<long long>(s.Packages.size());
  return n;
}

NormalizeResult normalize(const Catalog& input) { return Normalizer().run(input); }

}  // namespace quillbank::catalogimport
