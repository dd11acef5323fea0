/*
 * Turns a raw Catalog into a canonical one plus a list of issues. After the header and size
 * checks, each entry gets its defaults, is validated, and is merged with earlier entries of the
 * same key; mappings and packages also add the products they name. Problems are collected as
 * issues and do not stop the run, except for an oversized input, which is returned as it came. The
 * output is sorted by key, with packages sorted by position, so the input order of distinct
 * entries does not matter there.
 */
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
#include "platform/ascii.h"
#include "platform/text.h"

namespace quillbank::catalogimport {

namespace {

// The match is exact here and in the checks below, so "Apple" is refused.
bool validPlatform(const std::string& p) { return p == "apple" || p == "google"; }

bool validSource(const std::string& s) {
  return s == "csv" || s == "manual" || s == "revenuecat" || s == "apple_store" || s == "google_play";
}

// "unknown" has to be accepted because it is the default for a product without a type.
bool validProductType(const std::string& t) { return t == "subscription" || t == "one_time_product" || t == "unknown"; }

bool validGrantMode(const std::string& g) { return g == "store_managed" || g == "lifetime"; }

bool validPackageType(const std::string& t) {
  return t == "weekly" || t == "monthly" || t == "two_month" || t == "three_month" || t == "six_month" ||
         t == "annual" || t == "lifetime" || t == "custom";
}

// The identity of a table entry: up to three texts compared one after the other. The views point
// into the stored entry itself, so a lookup allocates nothing.
struct Key {
  std::string_view a, b, c;
  bool operator==(const Key&) const = default;
  // Compares part by part, so products sort by platform first: apple/z comes before google/a.
  bool operator<(const Key& o) const {
    if (int x = a.compare(o.a)) return x < 0;
    if (int x = b.compare(o.b)) return x < 0;
    return c.compare(o.c) < 0;
  }
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    std::hash<std::string_view> h;
    // Multiplying between the parts makes their order count, so swapped texts normally hash apart.
    // Collisions are harmless, as operator== decides.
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
  // Call find first: for a key already present, emplace keeps the old index entry and the new one
  // would never be reached.
  void insert(T entry) {
    T& stored = store_.emplace_back(std::move(entry));
    // The key is taken from the stored entry, not from the argument. Short strings keep their
    // bytes inside the string object, so views into the argument would dangle once it is gone.
    index_.emplace(keyOf(stored), &stored);
  }
  // The entries moved out, sorted by key.
  std::vector<T> takeSorted() {
    // The hash map has no useful order, so its key and pointer pairs are copied out to be sorted.
    std::vector<std::pair<Key, T*>> entries(index_.begin(), index_.end());
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<T> out;
    out.reserve(entries.size());
    // Moving starts after the sort because the keys view the strings being moved away. The index
    // is stale from here on, so the table must not be searched again.
    for (auto& entry : entries) out.push_back(std::move(*entry.second));
    return out;
  }

 private:
  std::deque<T> store_;
  std::unordered_map<Key, T*, KeyHash> index_;
};

// Parts a key does not need stay empty. The platform is part of this one, so the same product ID
// in both stores makes two products.
Key productKey(const Product& p) { return {p.platform, p.productID, {}}; }
Key accessKey(const AccessLevel& a) { return {a.lookupKey, {}, {}}; }
// One product may map to several access levels, each with its own entry. The grant mode is outside
// the key, so two modes for the same mapping count as a conflict.
Key mappingKey(const Mapping& m) { return {m.platform, m.productID, m.accessLevelKey}; }

// This class holds the working state of one normalize() run: the issues and the entry tables.
class Normalizer {
 public:
  NormalizeResult run(const Catalog& input) {
    checkHeader(input);
    long long inputEntries = countEntries(input);
    if (inputEntries > kMaxInputEntries) {
      // Stops before any table is filled, which bounds the work. The input comes back unchanged
      // with this as its single issue.
      return {input, {{"limit", "Split the catalog into files with at most 2,000 total catalog entries."}}};
    }
    if (inputEntries == 0) {
      add("empty", "The catalog has no products, access levels, mappings, or packages.");
    }
    // Mappings and packages can each add a product through ensureProduct, so the reservation
    // covers the whole input and not just its product list.
    products_.reserve(static_cast<size_t>(inputEntries));
    accessLevels_.reserve(input.accessLevels.size());
    mappings_.reserve(input.mappings.size());
    // Products go first so that their real definitions are in place when ensureProduct looks for
    // them. Run later, they would meet an "unknown" placeholder and be reported as conflicts.
    for (const Product& p : input.products) addProduct(p);
    for (const AccessLevel& a : input.accessLevels) addAccessLevel(a);
    for (const Mapping& m : input.mappings) addMapping(m);
    for (const ProductSet& s : input.productSets) addProductSet(s);
    // Needs sets_ to be complete, so it follows the loop over the product sets.
    checkCurrentSet(input.currentProductSet);

    NormalizeResult result;
    Catalog& out = result.catalog;
    out.version = input.version;
    out.source = input.source;
    out.appleBundleID = input.appleBundleID;
    out.googlePackageName = input.googlePackageName;
    out.currentProductSet = input.currentProductSet;
    out.products = products_.takeSorted();
    out.accessLevels = accessLevels_.takeSorted();
    out.mappings = mappings_.takeSorted();
    out.productSets.reserve(sets_.size());
    for (auto& [key, set] : sets_) out.productSets.push_back(std::move(set));  // std::map: sorted by key

    // Counted again because added products can make the catalog grow: a lone mapping counts 1 on
    // input and 2 here, with its product.
    if (countEntries(out) > kMaxEntries) {
      add("limit", "The normalized catalog exceeds 2,000 total entries. Split it into smaller files.");
    }
    // Notes past the limit are dropped without an issue; a kept note that fails the check below is
    // reported but stays.
    size_t keptNotes = std::min(input.notes.size(), kMaxNotes);
    out.notes.assign(input.notes.begin(), input.notes.begin() + static_cast<long>(keptNotes));
    for (const std::string& note : out.notes) {
      if (!validText(note, kMaxTextBytes)) add("note", "Import notes must be plain text up to 512 bytes.");
    }
    result.issues = std::move(issues_);
    return result;
  }

 private:
  void add(const char* code, std::string message) {
    // Once the list is full, later issues are dropped, so the earliest ones are kept.
    if (issues_.size() >= kMaxIssues) return;
    issues_.push_back({code, std::move(message), 0});
  }

  void checkHeader(const Catalog& c) {
    if (c.version != 1) add("version", "Catalog version must be 1.");
    if (!validSource(c.source)) {
      add("source", "Source must be csv, revenuecat, apple_store, google_play, or manual.");
    }
    if (!c.appleBundleID.empty() && !validText(c.appleBundleID, kMaxTextBytes)) {
      add("identity", "Invalid source Apple bundle ID.");
    }
    if (!c.googlePackageName.empty() && !validText(c.googlePackageName, kMaxTextBytes)) {
      add("identity", "Invalid source Google package name.");
    }
  }

  // Takes a copy so that defaults can be filled in. A bad platform, ID or name leaves the product
  // out, while a bad type or base plan is reported and the product kept.
  void addProduct(Product p) {
    // Filled before validation, so a missing name is no error when the ID is valid.
    if (p.displayName.empty()) p.displayName = p.productID;
    if (p.productType.empty()) p.productType = "unknown";
    if (!validPlatform(p.platform) || !validText(p.productID, kMaxTextBytes) ||
        !validText(p.displayName, kMaxTextBytes)) {
      add("product", "Each product needs apple/google, an exact store product ID, and a valid name.");
      return;
    }
    if (!validProductType(p.productType)) {
      add("product_type", "Product type must be subscription, one_time_product, or unknown.");
    }
    // Counts the IDs as given, before repeats are removed below.
    if (p.basePlanIDs.size() > kMaxBasePlans) {
      add("base_plans", "A product cannot contain more than 100 base plan IDs.");
    }
    for (const std::string& id : p.basePlanIDs) {
      if (p.platform != "google" || !validIdentifier(id)) {
        add("base_plans", "Base plan IDs are valid only for Google products and must be 1–128 bytes.");
      }
    }
    // Puts the IDs in one form, b, a, a becoming a, b, so that definitions differing only in order
    // or repeats compare equal.
    std::sort(p.basePlanIDs.begin(), p.basePlanIDs.end());
    p.basePlanIDs.erase(std::unique(p.basePlanIDs.begin(), p.basePlanIDs.end()), p.basePlanIDs.end());

    Product* earlier = products_.find(productKey(p));
    if (!earlier) {
      products_.insert(std::move(p));
      return;
    }
    // An identical repeat raises no issue.
    if (!(*earlier == p)) add("duplicate_product", "Conflicting definitions for " + p.productID + ".");
    // The last definition wins; platform and product ID are the same.
    earlier->displayName = std::move(p.displayName);
    earlier->productType = std::move(p.productType);
    earlier->basePlanIDs = std::move(p.basePlanIDs);
  }

  void addAccessLevel(AccessLevel a) {
    if (a.displayName.empty()) a.displayName = a.lookupKey;
    if (!validIdentifier(a.lookupKey) || !validText(a.displayName, kMaxTextBytes)) {
      add("access_level",
          "Access keys must be 1–128 letters, digits, dots, dashes, or underscores; names must be valid text.");
      return;
    }
    AccessLevel* earlier = accessLevels_.find(accessKey(a));
    if (!earlier) {
      accessLevels_.insert(std::move(a));
      return;
    }
    // Compared after the default is filled in: a nameless `pro` following one named "Pro" is a
    // conflict, "pro" against "Pro", and the name ends up as "pro".
    if (earlier->displayName != a.displayName) {
      add("duplicate_access", "Conflicting names for access level " + a.lookupKey + ".");
    }
    earlier->displayName = std::move(a.displayName);  // the last wins
  }

  void addMapping(Mapping m) {
    if (m.grantMode.empty()) m.grantMode = "store_managed";
    if (!validPlatform(m.platform) || !validText(m.productID, kMaxTextBytes) || !validIdentifier(m.accessLevelKey) ||
        !validGrantMode(m.grantMode)) {
      add("mapping", "A mapping needs a valid store, product ID, access key, and store_managed/lifetime grant mode.");
      return;
    }
    // Comes after validation, so a refused mapping adds no product.
    ensureProduct(m.platform, m.productID);
    Mapping* earlier = mappings_.find(mappingKey(m));
    if (!earlier) {
      mappings_.insert(std::move(m));
      return;
    }
    if (earlier->grantMode != m.grantMode) {
      add("duplicate_mapping", "Conflicting grant modes for " + m.productID + " → " + m.accessLevelKey + ".");
    }
    earlier->grantMode = std::move(m.grantMode);  // the last wins
  }

  // A product named only by a mapping or a package joins the catalog with default fields.
  void ensureProduct(const std::string& platform, const std::string& productID) {
    // This key views the caller's strings and serves just the lookup; insert builds the lasting
    // key from its own stored copy.
    if (products_.find({platform, productID, {}})) return;
    // The ID doubles as the name and the type is "unknown", the same defaults addProduct fills in.
    products_.insert(Product{platform, productID, productID, "unknown", {}});
  }

  // Unlike products, access levels and mappings, sets and their packages keep the first definition
  // when a later one conflicts. A refused set is left out with its packages, and adds no products.
  void addProductSet(const ProductSet& input) {
    ProductSet set{input.identifier, input.displayName, {}};
    if (set.displayName.empty()) set.displayName = set.identifier;
    if (!validIdentifier(set.identifier) || !validText(set.displayName, kMaxSetNameBytes)) {
      add("product_set", "Product-set identifiers and names must fit the supported catalog format.");
      return;
    }
    // Views into the kept packages; `reserve` below keeps them in place.
    std::unordered_map<std::string_view, const Package*> byIdentifier;
    // Positions are 0..1000 once a package is accepted; only whether one is taken matters.
    std::vector<bool> positionTaken(kMaxPosition + 1, false);
    // Each input package is kept at most once, so the vector never outgrows this capacity and the
    // pointers stay valid. The sort further down does move packages, so byIdentifier must not be
    // used after it.
    set.packages.reserve(input.packages.size());
    for (Package pkg : input.packages) {
      if (pkg.packageType.empty()) pkg.packageType = "custom";
      // The position range has to be checked here, before the position is used as an index into
      // positionTaken.
      if (!validIdentifier(pkg.identifier) || !validPlatform(pkg.platform) ||
          !validText(pkg.productID, kMaxTextBytes) || !validPackageType(pkg.packageType) || pkg.position < 0 ||
          pkg.position > kMaxPosition) {
        add("package",
            "Invalid package in " + set.identifier + ". Check its ID, store, product, type, and 0–1000 position.");
        continue;
      }
      // Reported, but the package is still kept.
      if (!pkg.basePlanID.empty() && (pkg.platform != "google" || !validIdentifier(pkg.basePlanID))) {
        add("base_plan", "A package base plan belongs to Google and must be 1–128 bytes.");
      }
      // Repeats are handled before the position check; otherwise an exact repeat would clash with
      // its own earlier position. Package identifiers are compared with regard to case, unlike set
      // identifiers.
      auto same = byIdentifier.find(pkg.identifier);
      if (same != byIdentifier.end()) {
        if (!(*same->second == pkg)) {
          add("duplicate_package", "Conflicting package " + set.identifier + " / " + pkg.identifier + ".");
        }
        continue;
      }
      // Both packages stay in the set; the clash is just reported.
      if (positionTaken[pkg.position]) {
        add("position", "Two packages use the same position in " + set.identifier + ".");
      }
      positionTaken[pkg.position] = true;
      ensureProduct(pkg.platform, pkg.productID);
      set.packages.push_back(std::move(pkg));
      // The view and pointer come from the stored package, since `pkg` has been moved from.
      byIdentifier.emplace(set.packages.back().identifier, &set.packages.back());
    }
    // Stable, so packages sharing a position (already reported) keep their input order.
    if (!std::is_sorted(set.packages.begin(), set.packages.end(),
                        [](const Package& a, const Package& b) { return a.position < b.position; }))
      std::stable_sort(set.packages.begin(), set.packages.end(),
                       [](const Package& a, const Package& b) { return a.position < b.position; });

    // Set identifiers are ASCII once validated, so ASCII lower-casing is their exact lower-case form.
    std::string key = platform::asciiLower(set.identifier);
    // "Main" and "main" meet under one key. The packages are already sorted, so the same ones
    // listed in another order are no conflict when their positions differ.
    auto it = sets_.find(key);
    if (it == sets_.end()) {
      sets_.emplace(std::move(key), std::move(set));
    } else if (!(it->second == set)) {
      add("duplicate_set", "Conflicting product set " + set.identifier + " (set identifiers are case-insensitive).");
    }
  }

  void checkCurrentSet(const std::string& current) {
    if (current.empty()) return;
    // Lower-cased to match the keys of sets_, so "Main" finds a set called "main". A set that was
    // refused is absent and raises this issue too.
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

// A set counts as one entry plus one for each package: 2 products, 1 access level, 2 mappings and
// a set of 2 packages make 8. Notes are not counted.
long long countEntries(const Catalog& c) {
  size_t n = c.products.size() + c.accessLevels.size() + c.mappings.size() + c.productSets.size();
  for (const ProductSet& s : c.productSets) n += s.packages.size();
  return static_cast<long long>(n);
}

// Uses a new Normalizer for each call, because a run empties its tables and moves its issues out.
NormalizeResult normalize(const Catalog& input) { return Normalizer().run(input); }

}  // namespace quillbank::catalogimport
