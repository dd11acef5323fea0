// Normalization properties over many generated catalogs: a catalog that normalizes without issues
// normalizes to itself, the result is always in canonical order, and normalizing twice changes
// nothing. The generator draws from small vocabularies so that repeats, conflicts and case
// variants are frequent.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "canonical_order.h"
#include "catalogimport/normalize.h"
#include "platform/text.h"

namespace quillbank::catalogimport {
namespace {

class Generator {
 public:
  // A clean generator never draws an invalid value and derives every field from its entry's key,
  // so that its repeats are identical; the other one draws freely.
  Generator(unsigned seed, bool clean) : rng_(seed), clean_(clean) {}

  Catalog catalog() {
    Catalog c;
    c.version = valid() ? 1 : 2;
    c.source = valid() ? "manual" : "Manual";
    for (int i = count(4); i > 0; --i) c.products.push_back(product());
    for (int i = count(3); i > 0; --i) {
      std::string key = identifier();
      c.accessLevels.push_back({key, clean_ ? key : name()});
    }
    for (int i = count(4); i > 0; --i) {
      c.mappings.push_back({platform(), productID(), identifier(), clean_ ? "" : grantMode()});
    }
    for (int i = count(3); i > 0; --i) c.productSets.push_back(productSet());
    if (chance(50)) c.currentProductSet = clean_ ? pick({"default", "DEFAULT"}) : pick({"default", "Alt", "missing"});
    for (int i = count(2); i > 0; --i) c.notes.push_back(valid() ? pick({"note", "other note"}) : " bad note");
    return c;
  }

 private:
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  bool valid() { return clean_ || chance(95); }
  int count(int max) { return std::uniform_int_distribution<int>(0, max)(rng_); }
  std::string pick(std::initializer_list<const char*> values) {
    auto index = std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng_);
    return *(values.begin() + index);
  }
  // Mostly valid values, with an occasional invalid one.
  std::string platform() { return valid() ? pick({"apple", "google"}) : "Google"; }
  std::string productID() { return valid() ? pick({"pro", "pro.monthly", "Pro", "b"}) : "pro\n"; }
  std::string name() { return valid() ? pick({"", "Pro", "Basic", "Pro \u00e9"}) : " Pro"; }
  std::string identifier() { return valid() ? pick({"pro", "Pro", "basic", "x.y"}) : "has space"; }
  std::string grantMode() { return valid() ? pick({"", "store_managed", "lifetime"}) : "forever"; }

  Product product() {
    Product p{platform(), productID(), "", "", {}};
    if (clean_) {
      p.productType = p.productID == "b" ? "" : "subscription";
      if (p.platform == "google" && p.productID == "pro") p.basePlanIDs = {"monthly", "annual", "monthly"};
      return p;
    }
    p.displayName = name();
    p.productType = chance(95) ? pick({"", "subscription", "unknown", "one_time_product"}) : "consumable";
    if (p.platform == "google" || !chance(95)) {
      for (int i = count(3); i > 0; --i) p.basePlanIDs.push_back(pick({"monthly", "annual", "monthly"}));
    }
    return p;
  }

  ProductSet productSet() {
    if (clean_) {
      // Repeats of a set identifier carry the same packages, in either order.
      ProductSet s{pick({"default", "alt"}), "", {}};
      Package monthly{"monthly", "google", "pro", "monthly", 0, "monthly"};
      Package annual{"annual", "apple", s.identifier, "", 1, ""};
      s.packages = chance(50) ? std::vector<Package>{monthly, annual} : std::vector<Package>{annual, monthly};
      return s;
    }
    ProductSet s{chance(95) ? pick({"default", "Default", "alt"}) : "bad id", name(), {}};
    for (int i = count(3); i > 0; --i) {
      Package pkg{pick({"monthly", "annual", "Monthly"}),    platform(), productID(),
                  pick({"", "monthly", "annual", "custom"}), count(3),   ""};
      if (!chance(95)) pkg.position = chance(50) ? -1 : 1001;
      if (pkg.platform == "google" && chance(50)) pkg.basePlanID = pick({"monthly", "annual"});
      s.packages.push_back(pkg);
    }
    return s;
  }

  std::mt19937 rng_;
  bool clean_;
};

TEST(CatalogNormalizeProperty, IssueFreeCatalogsAreFixedPoints) {
  int issueFree = 0;
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE(seed);
    Catalog input = Generator(seed, seed % 2 == 0).catalog();
    NormalizeResult first = normalize(input);
    EXPECT_TRUE(inCanonicalOrder(first.catalog));
    NormalizeResult second = normalize(first.catalog);
    // Normalizing a normalized catalog never changes it, issues or not.
    EXPECT_EQ(second.catalog, first.catalog);
    // The JSON form carries the whole catalog.
    EXPECT_EQ(platform::Json(first.catalog).get<Catalog>(), first.catalog);
    if (first.issues.empty()) {
      ++issueFree;
      EXPECT_TRUE(second.issues.empty());
    }
    if (HasFailure()) break;
  }
  // The generator must exercise the property, not only the issue paths.
  EXPECT_GT(issueFree, 300);
}

}  // namespace
}  // namespace quillbank::catalogimport
