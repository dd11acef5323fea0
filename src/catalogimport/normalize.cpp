#include "catalogimport/normalize.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogimport/text_rules.h"
#include "platform/text.h"

namespace quillbank::catalogimport {

namespace {

bool validPlatform(const std::string& p) { return p == "apple" || p == "google"; }

bool validSource(const std::string& s) {
  return s == "csv" || s == "manual" || s == "revenuecat" || s == "apple_store" || s == "google_play";
}

bool validProductType(const std::string& t) { return t == "subscription" || t == "one_time_product" || t == "unknown"; }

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

// The identity of a table entry: up to three texts compared one after the other. The views point
// into the stored entry itself, so a lookup allocates nothing.
struct Key {
  std::string_view a, b, c;
  bool operator==(const Key&) const = default;
  bool operator<(const Key& o) const {
    if (int x = a.compare(o.a)) return x < 0;
    if (int x = b.compare(o.b)) return x < 0;
    return c.compare(o.c) < 0;
  }
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    std::hash<std::string_view> h;
    return (h(k.a) * 31 + h(k.b)) * 31 + h(k.c);
  }
};

// This class is a table of entries identified by `keyOf(entry)`. Entries live in a deque, which
// never moves them, so the index can hold views into their own fields; a replacement changes only
// fields outside the key.
template <typename T, Key (*keyOf)(const T&)>
class Table {
 public:
  void reserve(size_t n) { index_.reserve(n); }
  T* find(const Key& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
  }
  void insert(T entry) {
    T& stored = store_.emplace_back(std::move(entry));
    index_.emplace(keyOf(stored), &stored);
  }
  // The entries moved out, sorted by key.
  std::vector<T> takeSorted() {
    std::vector<std::pair<Key, T*>> entries(index_.begin(), index_.end());
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<T> out;
    out.reserve(entries.size());
    for (auto& entry : entries) out.push_back(std::move(*entry.second));
    return out;
  }

 private:
  std::deque<T> store_;
  std::unordered_map<Key, T*, KeyHash> index_;
};

Key productKey(const Product& p) { return {p.Platform, p.ProductID, {}}; }
Key accessKey(const AccessLevel& a) { return {a.LookupKey, {}, {}}; }
Key mappingKey(const Mapping& m) { return {m.Platform, m.ProductID, m.AccessLevelKey}; }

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
    products_.reserve(static_cast<size_t>(inputEntries));
    accessLevels_.reserve(input.AccessLevels.size());
    mappings_.reserve(input.Mappings.size());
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
    out.Products = products_.takeSorted();
    out.AccessLevels = accessLevels_.takeSorted();
    out.Mappings = mappings_.takeSorted();
    out.ProductSets.reserve(sets_.size());
    for (auto& [key, set] : sets_) out.ProductSets.push_back(std::move(set));  // std::map: sorted by key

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

    Product* earlier = products_.find(productKey(p));
    if (!earlier) {
      products_.insert(std::move(p));
      return;
    }
    if (!(*earlier == p)) add("duplicate_product", "Conflicting definitions for " + p.ProductID + ".");
    // The last definition wins; platform and product ID are the same.
    earlier->DisplayName = std::move(p.DisplayName);
    earlier->ProductType = std::move(p.ProductType);
    earlier->BasePlanIDs = std::move(p.BasePlanIDs);
  }

  void addAccessLevel(AccessLevel a) {
    if (a.DisplayName.empty()) a.DisplayName = a.LookupKey;
    if (!validIdentifier(a.LookupKey) || !validText(a.DisplayName, kMaxTextBytes)) {
      add("access_level",
          "Access keys must be 1–128 letters, digits, dots, dashes, or underscores; names must be valid text.");
      return;
    }
    AccessLevel* earlier = accessLevels_.find(accessKey(a));
    if (!earlier) {
      accessLevels_.insert(std::move(a));
      return;
    }
    if (earlier->DisplayName != a.DisplayName) {
      add("duplicate_access", "Conflicting names for access level " + a.LookupKey + ".");
    }
    earlier->DisplayName = std::move(a.DisplayName);  // the last wins
  }

  void addMapping(Mapping m) {
    if (m.GrantMode.empty()) m.GrantMode = "store_managed";
    if (!validPlatform(m.Platform) || !validText(m.ProductID, kMaxTextBytes) || !validIdentifier(m.AccessLevelKey) ||
        !validGrantMode(m.GrantMode)) {
      add("mapping", "A mapping needs a valid store, product ID, access key, and store_managed/lifetime grant mode.");
      return;
    }
    ensureProduct(m.Platform, m.ProductID);
    Mapping* earlier = mappings_.find(mappingKey(m));
    if (!earlier) {
      mappings_.insert(std::move(m));
      return;
    }
    if (earlier->GrantMode != m.GrantMode) {
      add("duplicate_mapping", "Conflicting grant modes for " + m.ProductID + " → " + m.AccessLevelKey + ".");
    }
    earlier->GrantMode = std::move(m.GrantMode);  // the last wins
  }

  // A product named only by a mapping or a package joins the catalog with default fields.
  void ensureProduct(const std::string& platform, const std::string& productID) {
    if (products_.find({platform, productID, {}})) return;
    products_.insert(Product{platform, productID, productID, "unknown", {}});
  }

  void addProductSet(const ProductSet& input) {
    ProductSet set{input.Identifier, input.DisplayName, {}};
    if (set.DisplayName.empty()) set.DisplayName = set.Identifier;
    if (!validIdentifier(set.Identifier) || !validText(set.DisplayName, kMaxSetNameBytes)) {
      add("product_set", "Product-set identifiers and names must fit the supported catalog format.");
      return;
    }
    // Views into the kept packages; `reserve` below keeps them in place.
    std::unordered_map<std::string_view, const Package*> byIdentifier;
    // Positions are 0..1000 once a package is accepted; only whether one is taken matters.
    std::vector<bool> positionTaken(kMaxPosition + 1, false);
    set.Packages.reserve(input.Packages.size());
    for (Package pkg : input.Packages) {
      if (pkg.PackageType.empty()) pkg.PackageType = "custom";
      if (!validIdentifier(pkg.Identifier) || !validPlatform(pkg.Platform) ||
          !validText(pkg.ProductID, kMaxTextBytes) || !validPackageType(pkg.PackageType) || pkg.Position < 0 ||
          pkg.Position > kMaxPosition) {
        add("package",
            "Invalid package in " + set.Identifier + ". Check its ID, store, product, type, and 0–1000 position.");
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
      if (positionTaken[pkg.Position]) {
        add("position", "Two packages use the same position in " + set.Identifier + ".");
      }
      positionTaken[pkg.Position] = true;
      ensureProduct(pkg.Platform, pkg.ProductID);
      set.Packages.push_back(std::move(pkg));
      byIdentifier.emplace(set.Packages.back().Identifier, &set.Packages.back());
    }
    // Stable, so packages sharing a position (already reported) keep their input order.
    if (!std::is_sorted(set.Packages.begin(), set.Packages.end(),
                        [](const Package& a, const Package& b) { return a.Position < b.Position; }))
      std::stable_sort(set.Packages.begin(), set.Packages.end(),
                       [](const Package& a, const Package& b) { return a.Position < b.Position; });

    std::string key = asciiLower(set.Identifier);
    auto it = sets_.find(key);
    if (it == sets_.end()) {
      sets_.emplace(std::move(key), std::move(set));
    } else if (!(it->second == set)) {
      add("duplicate_set", "Conflicting product set " + set.Identifier + " (set identifiers are case-insensitive).");
    }
  }

  void checkCurrentSet(const std::string& current) {
    if (current.empty()) return;
    if (!sets_.count(platform::toLower(current))) {
      add("current_set", "The requested current product set must be included in the catalog.");
    }
  }

  std::vector<Issue> issues_;
  Table<Product, productKey> products_;
  Table<AccessLevel, accessKey> accessLevels_;
  Table<Mapping, mappingKey> mappings_;
  std::map<std::string, ProductSet> sets_;  // keyed by the identifier in lower case
};

}  // namespace

long long countEntries(const Catalog& c) {
  long long n =
      static_cast<long long>(c.Products.size() + c.AccessLevels.size() + c.Mappings.size() + c.ProductSets.size());
  for (const ProductSet& s : c.ProductSets) n += static_cast<long long>(s.Packages.size());
  return n;
}

NormalizeResult normalize(const Catalog& input) { return Normalizer().run(input); }

}  // namespace quillbank::catalogimport
