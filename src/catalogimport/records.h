#pragma once
// The portable catalog (products, access levels, mappings, product sets with packages) and the
// service's import-plan and store-page records, with their exact JSON form in both directions.
//
// Writing: members in declared order under their snake-case keys (the plan's "canApply" and
// "currentProductSet" and the store page's "nextCursor" are camel case); keys marked "omitted when
// empty" below are left out for "", 0 or an empty list; every other key is always written, and
// lists are written as [] when empty, never null.
// Reading is lenient: unknown keys are ignored, a missing key or null leaves the zero value, and a
// value of the wrong type throws platform::Error ("invalid JSON: ...").
//
// Use with nlohmann: `Json j = catalog;` and `j.get<Catalog>()`, or the to_json/from_json
// overloads directly.
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace quillbank::catalogimport {

// The largest catalog text: a catalog file, one built from a store, or one sent to the service.
constexpr size_t kMaxCatalogBytes = 512 * 1024;

// One store product, identified by (Platform, ProductID); letter case counts.
struct Product {
  std::string platform;                  // "platform": "apple" or "google"
  std::string productID;                 // "product_id"
  std::string displayName;               // "display_name"
  std::string productType;               // "product_type": subscription, one_time_product, unknown
  std::vector<std::string> basePlanIDs;  // "base_plan_ids", omitted when empty; Google only
  bool operator==(const Product&) const = default;
};

// What a subscriber is entitled to, identified by its lookup key.
struct AccessLevel {
  std::string lookupKey;    // "lookup_key"
  std::string displayName;  // "display_name"
  bool operator==(const AccessLevel&) const = default;
};

// A product grants an access level; identified by (Platform, ProductID, AccessLevelKey).
struct Mapping {
  std::string platform;        // "platform"
  std::string productID;       // "product_id"
  std::string accessLevelKey;  // "access_level_key"
  std::string grantMode;       // "grant_mode": store_managed or lifetime
  bool operator==(const Mapping&) const = default;
};

// One entry of a product set.
struct Package {
  std::string identifier;   // "identifier"; unique within its set
  std::string platform;     // "platform"
  std::string productID;    // "product_id"
  std::string packageType;  // "package_type": weekly ... annual, lifetime, custom
  long long position = 0;   // "position", 0..1000, always written
  std::string basePlanID;   // "base_plan_id", omitted when empty; Google only
  bool operator==(const Package&) const = default;
};

// Packages offered together; the identifier names the set without regard to letter case.
struct ProductSet {
  std::string identifier;         // "identifier"
  std::string displayName;        // "display_name"
  std::vector<Package> packages;  // "packages", in ascending position
  bool operator==(const ProductSet&) const = default;
};

// A whole portable catalog.
struct Catalog {
  long long version = 0;                  // "version"; must be 1
  std::string source;                     // "source": csv, revenuecat, apple_store, google_play, manual
  std::string appleBundleID;              // "apple_bundle_id", omitted when empty
  std::string googlePackageName;          // "google_package_name", omitted when empty
  std::vector<Product> products;          // "products"
  std::vector<AccessLevel> accessLevels;  // "access_levels"
  std::vector<Mapping> mappings;          // "mappings"
  std::vector<ProductSet> productSets;    // "product_sets"
  std::string currentProductSet;          // "current_product_set", omitted when empty
  std::vector<std::string> notes;         // "notes", omitted when empty
  bool operator==(const Catalog&) const = default;
};

// Totals of an import plan.
struct Counts {
  long long create = 0;     // "create"
  long long keep = 0;       // "keep"
  long long conflicts = 0;  // "conflicts"
  bool operator==(const Counts&) const = default;
};

// One catalog entry of a plan and what the import would do with it.
struct Change {
  std::string resource;    // "resource"
  std::string identifier;  // "identifier"
  std::string action;      // "action"; "create" marks an addition
  std::string detail;      // "detail"
  bool operator==(const Change&) const = default;
};

// One problem found in a catalog, locally by normalize() or by the service.
struct Issue {
  std::string code;     // "code"
  std::string message;  // "message"
  long long row = 0;    // "row", omitted when zero; only the service sets it
  bool operator==(const Issue&) const = default;
};

// The service's preview of an import.
struct Plan {
  std::string digest;              // "digest"; sent back as expected_digest on apply
  std::string source;              // "source"
  bool canApply = false;           // "canApply"
  catalogimport::Counts counts;    // "counts"
  std::vector<Change> changes;     // "changes"
  std::vector<Issue> issues;       // "issues"
  std::vector<std::string> notes;  // "notes"
  catalogimport::Catalog catalog;  // "catalog"
  std::string currentProductSet;   // "currentProductSet", omitted when empty
  bool operator==(const Plan&) const = default;
};

// One page of a connected store's products.
struct StorePage {
  std::vector<Product> products;   // "products"
  std::string nextCursor;          // "nextCursor", omitted when empty (the last page)
  std::vector<std::string> notes;  // "notes"
  bool operator==(const StorePage&) const = default;
};

void to_json(platform::Json& j, const Product& v);
void to_json(platform::Json& j, const AccessLevel& v);
void to_json(platform::Json& j, const Mapping& v);
void to_json(platform::Json& j, const Package& v);
void to_json(platform::Json& j, const ProductSet& v);
void to_json(platform::Json& j, const Catalog& v);
void to_json(platform::Json& j, const Counts& v);
void to_json(platform::Json& j, const Change& v);
void to_json(platform::Json& j, const Issue& v);
void to_json(platform::Json& j, const Plan& v);
void to_json(platform::Json& j, const StorePage& v);

void from_json(const platform::Json& j, Product& v);
void from_json(const platform::Json& j, AccessLevel& v);
void from_json(const platform::Json& j, Mapping& v);
void from_json(const platform::Json& j, Package& v);
void from_json(const platform::Json& j, ProductSet& v);
void from_json(const platform::Json& j, Catalog& v);
void from_json(const platform::Json& j, Counts& v);
void from_json(const platform::Json& j, Change& v);
void from_json(const platform::Json& j, Issue& v);
void from_json(const platform::Json& j, Plan& v);
void from_json(const platform::Json& j, StorePage& v);

// Parses catalog JSON text; throws platform::Error ("invalid JSON: ...") for malformed text or a
// member of the wrong type.
Catalog parseCatalog(std::string_view text);

}  // namespace quillbank::catalogimport
