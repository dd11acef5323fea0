#pragma once
// Whether a catalog is in the canonical order that normalization produces; shared by the property
// test and the fuzz target.
#include <algorithm>
#include <tuple>

#include "catalogimport/records.h"
#include "platform/text.h"

namespace quillbank::catalogimport {

inline bool inCanonicalOrder(const Catalog& c) {
  auto byProduct = [](const Product& a, const Product& b) {
    return std::tie(a.platform, a.productID) < std::tie(b.platform, b.productID);
  };
  auto byKey = [](const AccessLevel& a, const AccessLevel& b) { return a.lookupKey < b.lookupKey; };
  auto byMapping = [](const Mapping& a, const Mapping& b) {
    return std::tie(a.platform, a.productID, a.accessLevelKey) < std::tie(b.platform, b.productID, b.accessLevelKey);
  };
  auto bySet = [](const ProductSet& a, const ProductSet& b) {
    return platform::toLower(a.identifier) < platform::toLower(b.identifier);
  };
  auto byPosition = [](const Package& a, const Package& b) { return a.position < b.position; };
  if (!std::is_sorted(c.products.begin(), c.products.end(), byProduct) ||
      !std::is_sorted(c.accessLevels.begin(), c.accessLevels.end(), byKey) ||
      !std::is_sorted(c.mappings.begin(), c.mappings.end(), byMapping) ||
      !std::is_sorted(c.productSets.begin(), c.productSets.end(), bySet)) {
    return false;
  }
  for (const ProductSet& s : c.productSets) {
    if (!std::is_sorted(s.packages.begin(), s.packages.end(), byPosition)) return false;
  }
  for (const Product& p : c.products) {
    if (!std::is_sorted(p.basePlanIDs.begin(), p.basePlanIDs.end())) return false;
  }
  return true;
}

}  // namespace quillbank::catalogimport
