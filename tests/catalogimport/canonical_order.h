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
    return std::tie(a.Platform, a.ProductID) < std::tie(b.Platform, b.ProductID);
  };
  auto byKey = [](const AccessLevel& a, const AccessLevel& b) { return a.LookupKey < b.LookupKey; };
  auto byMapping = [](const Mapping& a, const Mapping& b) {
    return std::tie(a.Platform, a.ProductID, a.AccessLevelKey) < std::tie(b.Platform, b.ProductID, b.AccessLevelKey);
  };
  auto bySet = [](const ProductSet& a, const ProductSet& b) {
    return platform::toLower(a.Identifier) < platform::toLower(b.Identifier);
  };
  auto byPosition = [](const Package& a, const Package& b) { return a.Position < b.Position; };
  if (!std::is_sorted(c.Products.begin(), c.Products.end(), byProduct) ||
      !std::is_sorted(c.AccessLevels.begin(), c.AccessLevels.end(), byKey) ||
      !std::is_sorted(c.Mappings.begin(), c.Mappings.end(), byMapping) ||
      !std::is_sorted(c.ProductSets.begin(), c.ProductSets.end(), bySet)) {
    return false;
  }
  for (const ProductSet& s : c.ProductSets) {
    if (!std::is_sorted(s.Packages.begin(), s.Packages.end(), byPosition)) return false;
  }
  for (const Product& p : c.Products) {
    if (!std::is_sorted(p.BasePlanIDs.begin(), p.BasePlanIDs.end())) return false;
  }
  return true;
}

}  // namespace quillbank::catalogimport
